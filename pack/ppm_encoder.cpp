// PpmEncoder: block starts, escape sequences and a simple repeat finder over
// the shared model.
#include "pack/ppm_encoder.h"

#include <string.h>

#include "decode/ppm_model.inl"

// The body of CodeSymbol comes from ppm_model.inl, so the instance that codes through RangeEncoder
// is generated in this unit.
template int PpmModel::CodeSymbol<RangeEncoder>(RangeEncoder& coder);

namespace {

const int HASH_BITS = 18;
// The history ring: a full match distance plus a piece, rounded up.
const size_t RING_SIZE = size_t(1) << 23;
// Masking can replace a modulo only while RING_SIZE is a power of two.
const size_t RING_MASK = RING_SIZE - 1;
// Bytes hashed to find repeat candidates; shorter repeats are never coded.
const int HASH_BYTES = 8;
// Candidates kept per hash, newest first.
const int HASH_WAYS = 4;

// Reads eight bytes at `p`, so each caller checks that many remain. The top HASH_BITS bits of the
// product select the bucket.
uint32_t HashAt(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}

}  // namespace

PpmEncoder::PpmEncoder(std::vector<uint8_t>* out) : Coder(out), Out(out) {}

// Orders 2 to 16 map to fields 1 to 15, then every third order gets a field: 18 falls back to 15,
// 19 gives 16 and 64 gives 31, the largest value five bits hold.
int PpmEncoder::FieldOfOrder(int order) {
  if (order < 2) order = 2;
  if (order > PPM_MAX_ORDER) order = PPM_MAX_ORDER;
  if (order <= 16) return order - 1;
  return 15 + (order - 16) / 3;
}

// The strict comparison keeps the lowest value on a tie; empty data gives 0.
int PpmEncoder::ChooseEscape(const uint8_t* data, size_t size) {
  size_t count[256] = {};
  for (size_t i = 0; i < size; i++) count[data[i]]++;
  int best = 0;
  for (int c = 1; c < 256; c++) {
    if (count[c] < count[best]) best = c;
  }
  return best;
}

// With a new model of order 6 and 64 megabytes the block opens with 0xA5 and 63. When the model
// continues, the order and memory arguments are ignored and the order bits stay zero.
void PpmEncoder::BeginBlock(bool newModel, int order, int megabytes, int newEscape) {
  int flags = 0x80;
  const int field = FieldOfOrder(order);
  if (newModel) flags |= 0x20 | field;
  const bool sendEscape = newEscape >= 0 && newEscape <= 255 && newEscape != EscapeCode;
  if (sendEscape) flags |= 0x40;
  Out->push_back(uint8_t(flags));
  if (newModel) {
    if (megabytes < 1) megabytes = 1;
    if (megabytes > 256) megabytes = 256;
    Out->push_back(uint8_t(megabytes - 1));
  }
  if (sendEscape) {
    EscapeCode = newEscape;
    Out->push_back(uint8_t(newEscape));
  }
  Coder.Begin();
  // The model gets the order read back from the field, not the requested one, so it matches what
  // the header tells the decoder.
  if (newModel) Model.Start(megabytes, PpmModel::OrderOfField(field));
}

// The coder carries the wanted symbol in Target, and CodeSymbol returns the one it coded. A
// mismatch sets Failed, after which every further symbol is refused.
bool PpmEncoder::Symbol(int c) {
  if (Failed) return false;
  Coder.Target = c;
  if (Model.CodeSymbol(Coder) != c) Failed = true;
  return !Failed;
}

bool PpmEncoder::Literal(int c) {
  if (c != EscapeCode) return Symbol(c);
  return Symbol(EscapeCode) && Symbol(PPM_ESC_LITERAL);
}

// Length 40 at distance 1000 sends d = 998 as 0, 3, 230 and then the length byte 8. Values out of
// range return false before anything is coded and leave Failed alone.
bool PpmEncoder::Match(int length, int dist) {
  if (length < PPM_MATCH_MIN || length > PPM_MATCH_MAX || dist < PPM_MATCH_MIN_DIST ||
      dist > PPM_MATCH_MAX_DIST) {
    return false;
  }
  const int d = dist - 2;
  return Symbol(EscapeCode) && Symbol(PPM_ESC_MATCH) && Symbol((d >> 16) & 0xFF) &&
         Symbol((d >> 8) & 0xFF) && Symbol(d & 0xFF) && Symbol(length - 32);
}

bool PpmEncoder::Run(int length) {
  if (length < PPM_RUN_MIN || length > PPM_RUN_MAX) return false;
  return Symbol(EscapeCode) && Symbol(PPM_ESC_RUN) && Symbol(length - 4);
}

bool PpmEncoder::FilterRecord(const uint8_t* record, size_t size) {
  OpenPendingBlock(nullptr, 0);
  if (!Symbol(EscapeCode) || !Symbol(PPM_ESC_FILTER)) return false;
  // Record bytes go out as plain symbols, so one equal to the escape byte is not expanded as
  // Literal would do.
  for (size_t i = 0; i < size; i++) {
    if (!Symbol(record[i])) return false;
  }
  return true;
}

// This does not mark a block start as pending, so the caller must open the next block before
// coding more symbols.
bool PpmEncoder::EndToNextBlock() {
  if (!Symbol(EscapeCode) || !Symbol(PPM_ESC_NEW_TABLES)) return false;
  Coder.Flush();
  return true;
}

bool PpmEncoder::EndEntry() {
  if (!Symbol(EscapeCode) || !Symbol(PPM_ESC_END)) return false;
  Coder.Flush();
  return true;
}

void PpmEncoder::StartEntry(bool solid) {
  if (!solid) {
    EscapeCode = 2;
    // Ring and Heads keep their old contents; raising HistoryStart is what makes candidates from
    // earlier entries unusable.
    HistoryStart = Pos;
  }
}

void PpmEncoder::BeginEntry(bool solid, const PpmEncodeOptions& options) {
  // A solid entry with no model ready yet still starts a new one.
  KeepModel = solid && Model.Ready();
  StartEntry(solid);
  EntryOptions = options;
  StartPending = true;
}

// The block start of a begun entry goes out before its first symbol; its
// escape byte is the rarest byte of `sample` (none: the escape stays).
void PpmEncoder::OpenPendingBlock(const uint8_t* sample, size_t size) {
  if (!StartPending) return;
  StartPending = false;
  BeginBlock(!KeepModel, EntryOptions.Order, EntryOptions.Megabytes,
             sample ? ChooseEscape(sample, size) : -1);
}

bool PpmEncoder::Encode(const uint8_t* data, size_t size) {
  OpenPendingBlock(data, size);
  return EncodeData(data, size, EntryOptions);
}

bool PpmEncoder::Finish() {
  // An entry without any data still gets its block start here, ahead of the end escape.
  OpenPendingBlock(nullptr, 0);
  return EndEntry();
}

void PpmEncoder::AllocateHistory() {
  if (!Ring.empty()) return;
  Ring.assign(RING_SIZE, 0);
  Heads.assign(size_t(HASH_WAYS) << HASH_BITS, 0);
}

void PpmEncoder::Insert(uint32_t hash, uint64_t pos) {
  uint32_t* const bucket = &Heads[size_t(hash) * HASH_WAYS];
  memmove(bucket + 1, bucket, (HASH_WAYS - 1) * sizeof(uint32_t));
  // Positions are stored plus one so that zero can mean an empty slot; the oldest of the four
  // candidates drops out.
  bucket[0] = uint32_t(pos + 1);
}

void PpmEncoder::Remember(const uint8_t* data, size_t size) {
  AllocateHistory();
  for (size_t i = 0; i < size; i++) {
    Ring[size_t(Pos + i) & RING_MASK] = data[i];
    // The last seven positions get no hash, since hashing them would read past `data`.
    if (i + HASH_BYTES <= size) Insert(HashAt(data + i), Pos + i);
  }
  Pos += size;
}

bool PpmEncoder::EncodeData(const uint8_t* data, size_t size, const PpmEncodeOptions& options) {
  // Pieces small enough that the ring keeps a full match distance before
  // each of them.
  const size_t PIECE = size_t(1) << 20;
  while (size > 0) {
    const size_t n = size < PIECE ? size : PIECE;
    if (!EncodePiece(data, n, options)) return false;
    data += n;
    size -= n;
  }
  return !Failed;
}

bool PpmEncoder::EncodePiece(const uint8_t* data, size_t size, const PpmEncodeOptions& options) {
  const int autoMatch = PpmEncodeOptions::AutoMinMatch(options.Order);
  // For order 6, -1 gives matches from 64 bytes and runs from 32. Zero turns the search off, and
  // smaller positive values are raised to the format's minimum.
  const int matchOption = options.MinMatch < 0 ? autoMatch : options.MinMatch;
  const int runOption = options.MinRun < 0 ? autoMatch / 2 : options.MinRun;
  const bool findMatches = matchOption > 0, findRuns = runOption > 0;
  const size_t minMatch = size_t(matchOption < PPM_MATCH_MIN ? PPM_MATCH_MIN : matchOption);
  const size_t minRun = size_t(runOption < PPM_RUN_MIN ? PPM_RUN_MIN : runOption);
  AllocateHistory();
  // The whole piece enters the ring before coding, so a match source may run on into the bytes
  // being coded, as with a distance shorter than the length.
  for (size_t i = 0; i < size; i++) Ring[size_t(Pos + i) & RING_MASK] = data[i];

  size_t i = 0;
  while (i < size) {
    const uint64_t at = Pos + i;
    const size_t left = size - i;
    // A run repeats the byte before it, so the first byte of a fresh history cannot start one: 100
    // equal bytes at order 6 become a literal and a run of 99.
    if (findRuns && at > HistoryStart && left >= minRun) {
      const uint8_t last = Ring[size_t(at - 1) & RING_MASK];
      size_t run = 0;
      while (run < PPM_RUN_MAX && run < left && data[i + run] == last) run++;
      if (run >= minRun) {
        if (!Run(int(run))) return false;
        i += run;
        continue;
      }
    }
    if (findMatches && left >= HASH_BYTES) {
      const uint32_t h = HashAt(data + i);
      size_t bestLen = 0;
      uint32_t bestDist = 0;
      if (left >= minMatch) {
        const size_t limit = left < size_t(PPM_MATCH_MAX) ? left : size_t(PPM_MATCH_MAX);
        const uint32_t* const bucket = &Heads[size_t(h) * HASH_WAYS];
        // Buckets fill from the front, so the first zero ends the search.
        for (int way = 0; way < HASH_WAYS && bucket[way]; way++) {
          // Unsigned 32-bit subtraction stays right when positions pass 4 GiB: 0x100000005 against
          // a stored 0xFFFFFFFC gives 10.
          const uint32_t dist = uint32_t(at) - (bucket[way] - 1);
          if (dist < PPM_MATCH_MIN_DIST || dist > PPM_MATCH_MAX_DIST || at - dist < HistoryStart) {
            continue;
          }
          const size_t from = size_t(at - dist);
          size_t len = 0;
          while (len < limit && Ring[(from + len) & RING_MASK] == data[i + len]) len++;
          // Candidates come newest first, so equal lengths keep the shorter distance.
          if (len > bestLen) {
            bestLen = len;
            bestDist = dist;
          }
        }
      }
      // Inserting only after the search keeps this position from pushing out an older candidate
      // before it is tried.
      Insert(h, at);
      if (bestLen >= minMatch) {
        if (!Match(int(bestLen), int(bestDist))) return false;
        // Positions inside the match are hashed too, so later repeats can begin there; the first
        // was inserted above.
        for (size_t k = 1; k < bestLen && i + k + HASH_BYTES <= size; k++) {
          Insert(HashAt(data + i + k), at + k);
        }
        i += bestLen;
        continue;
      }
    }
    if (!Literal(data[i])) return false;
    i++;
  }
  // Pos moves only once the whole piece is coded, because every position above is computed from
  // its old value.
  Pos += size;
  return true;
}

bool PpmPackEntry(PpmEncoder& encoder, const uint8_t* data, size_t size,
                  const PpmEncodeOptions& options, bool solid) {
  encoder.BeginEntry(solid, options);
  return encoder.Encode(data, size) && encoder.Finish();
}

std::vector<uint8_t> PpmPackEntry(const uint8_t* data, size_t size,
                                  const PpmEncodeOptions& options) {
  std::vector<uint8_t> out;
  PpmEncoder encoder(&out);
  // An empty result can only mean failure, since even empty input produces a block start.
  if (!PpmPackEntry(encoder, data, size, options, false)) out.clear();
  return out;
}
