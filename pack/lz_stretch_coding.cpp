// The LZ encoder's stretch form (pack/stretch_parser.h): the parser side,
// which a stretch's own encoder runs, and the coder side, which turns the
// stretches' tokens into symbols under the decoder's state.
#include <assert.h>
#include <string.h>

#include <algorithm>

#include "pack/lz_encoder.h"
#include "pack/lz_symbols.h"
#include "pack/stretch_parser.h"

namespace {

// Bytes handed to the stretches at a time, so that the coder takes tokens
// (and bounds the backlog) while a large piece goes in.
const size_t STRETCH_FEED = 1 << 20;

}  // namespace

LzEncoder::LzEncoder(int level, int threads, uint32_t stretchBytes, uint32_t historyBytes)
    : LzEncoder(level, FINDER_NONE) {
  if (stretchBytes == LZ_STRETCH_OF_LEVEL) stretchBytes = LzStretchBytes(EncLevel);
  Stretches.reset(new StretchParser(EncLevel, threads, stretchBytes, historyBytes));
}

// The parser side.

void LzEncoder::BeginStretch(std::vector<LzToken>* sink, const size_t* frozen) {
  // As a new encoder starts a non-solid entry: the stretch's tokens depend
  // on nothing the object parsed before.
  ParseOnly = true;
  Sink = sink;
  SinkFrozen = frozen;
  Finder.Restart();
  ResetCoderState();
  Tokens.clear();
  RecordBytes.clear();
  ClearBlockCounts();
  Misses = SkipLeft = 0;
  InEntry = true;
}

void LzEncoder::SinkToken(const LzToken& token) {
  if (token.Sym >= 256) {
    Sink->push_back(token);
    return;
  }
  // Literals go as runs: the coder takes their bytes from the stretch.
  if (Sink->size() > *SinkFrozen && Sink->back().Sym == STRETCH_LITERALS &&
      Sink->back().Length < 0xFFFF) {
    Sink->back().Length++;
    return;
  }
  Sink->push_back({STRETCH_LITERALS, 1, 0});
}

void LzEncoder::PrimeStretch(const uint8_t* data, size_t size) {
  // History: entered into the tables, not searched.
  Finder.PrimeHistory(data, size);
}

void LzEncoder::StretchData(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t taken = Finder.Append(data, size);
    data += taken;
    size -= taken;
    Parse(false);
  }
}

void LzEncoder::StretchSkip(const uint8_t* data, size_t size) {
  Parse(true);
  PrimeStretch(data, size);
  Sink->push_back({STRETCH_SKIP, 0, uint32_t(size)});
}

void LzEncoder::StretchMark(const LzToken& mark) {
  // A cut: no match runs past it.
  Parse(true);
  if (mark.Sym == STRETCH_ENTRY_END) Misses = SkipLeft = 0;
  Sink->push_back(mark);
}

void LzEncoder::EndStretch() {
  Parse(true);
  Sink = nullptr;
  Tokens.clear();
  RecordBytes.clear();
  ClearBlockCounts();
  InEntry = false;
}

// The coder side.

void LzEncoder::EncodeStretches(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t n = std::min(size, STRETCH_FEED);
    Stretches->Data(data, n);
    data += n;
    size -= n;
    TakeStretchTokens(TAKE_READY);
    TakeStretchTokens(TAKE_BACKLOG);
  }
}

void LzEncoder::Advance(size_t size) {
  assert(InEntry && FedAhead);
  InputCount += int64_t(size);
  TakeStretchTokens(TAKE_READY);
}

bool LzEncoder::Backlogged() const {
  return Stretches->Backlogged();
}

bool LzEncoder::TakeWaiting() {
  return TakeStretchTokens(TAKE_BACKLOG);
}

bool LzEncoder::TakeStretchTokens(TakeMode mode) {
  bool took = false;
  for (;;) {
    if (TakenIndex == TakenCount) {
      bool wait = mode == TAKE_ENTRY;
      if (mode == TAKE_BACKLOG) {
        // Room for more input wins over coding: the workers get work first.
        if (Stretches->AwaitRoom()) return took;
        wait = true;
      }
      StretchTokens t;
      if (!Stretches->Take(wait, &t)) {
        assert(mode != TAKE_ENTRY);  // the entry's end is among the tokens
        return took;
      }
      took = true;
      Taken = t.Tokens;
      TakenCount = t.Count;
      TakenIndex = 0;
      TakenBytes = t.Bytes;
      TakenRecords = t.Records;
      if (t.Fresh) StretchOffset = 0;
      continue;
    }
    const LzToken t = Taken[TakenIndex++];
    if (t.Sym == STRETCH_LITERALS) {
      for (size_t i = 0; i < t.Length; i++) PushToken({TakenBytes[StretchOffset + i], 0, 0});
      StretchOffset += t.Length;
    } else if (t.Sym == STRETCH_ENTRY_END) {
      // What follows belongs to the next entry: it is taken again then, as
      // the stretch's tokens may move while more is parsed. Before Finish
      // (the entries fed ahead) the end itself waits for it.
      Stretches->Untake(TakenCount - TakenIndex + (mode == TAKE_ENTRY ? 0 : 1));
      TakenIndex = TakenCount = 0;
      EntryEndReached = mode != TAKE_ENTRY;
      return took;
    } else if (t.Sym == STRETCH_RECORD) {
      const uint32_t at = uint32_t(RecordBytes.size());
      RecordBytes.insert(RecordBytes.end(), TakenRecords + t.Dist,
                         TakenRecords + t.Dist + t.Length);
      PushToken({uint16_t(LZ_SYM_FILTER), t.Length, at});
    } else if (t.Sym == STRETCH_SKIP) {
      StretchOffset += t.Dist;
    } else {
      // A match: the symbol that codes it cheapest under the decoder's
      // state, or literals where none can.
      int sym = 0;
      if (MatchPrice(t.Length, int(t.Dist), &sym) >= 0) {
        EmitMatch(t.Length, int(t.Dist), sym);
      } else {
        for (int i = 0; i < t.Length; i++) PushToken({TakenBytes[StretchOffset + size_t(i)], 0, 0});
      }
      StretchOffset += t.Length;
    }
  }
}
