// PpmEncoder: writes PPM blocks of version 29 packed data.
//
// A PPM block starts byte-aligned with a flags byte: bit 7 set (a PPM block),
// bit 5 with the order in bits 0-4 and a memory byte behind it when the model
// starts afresh, bit 6 with a new escape byte behind the rest. Then come the
// range coder's bytes. Inside the block every byte is a symbol of the model,
// except that the escape byte introduces a sequence: 0 new tables (the next
// block, LZ or PPM, follows the coder's flush), 1 the escape byte itself,
// 2 the end of the entry's data, 3 a filter record, 4 a match (three distance
// bytes and a length byte), 5 a run of the last byte.
//
// The model is the module's own PpmModel: the encoder codes each symbol with
// PpmModel::CodeSymbol over a RangeEncoder, so both sides run one
// implementation of every update rule, restarts included.
//
// Matches stay within the decoder's flush margin: at most 259 bytes each.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "decode/ppm_model.h"
#include "pack/range_encoder.h"

enum {
  PPM_DEFAULT_ORDER = 6,
  PPM_DEFAULT_MEGABYTES = 64,
  // Escape sequences.
  PPM_ESC_NEW_TABLES = 0,
  PPM_ESC_LITERAL = 1,
  PPM_ESC_END = 2,
  PPM_ESC_FILTER = 3,
  PPM_ESC_MATCH = 4,
  PPM_ESC_RUN = 5,
  // Match limits: the decoder copies length n + 32 from distance d + 2 (d in
  // three bytes); runs are n + 4 copies of the last byte. 259 bytes keep a
  // copy inside the decoder's flush margin.
  PPM_MATCH_MIN = 32,
  PPM_MATCH_MAX = 259,
  PPM_MATCH_MIN_DIST = 2,
  PPM_MATCH_MAX_DIST = 0x400000,
  PPM_RUN_MIN = 4,
  PPM_RUN_MAX = 259,
};

struct PpmEncodeOptions {
  int Order = PPM_DEFAULT_ORDER;          // 2..64; above 16 rounded down to 19, 22, .., 64
  int Megabytes = PPM_DEFAULT_MEGABYTES;  // 1..256
  // Shortest repeat coded as a match / run; 0 codes none, -1 chooses by
  // order. A match costs an escape and five bytes and leaves the model
  // without the bytes it covers, so the higher the order (the better the
  // model predicts a repeat by itself) the longer a match must be to pay.
  int MinMatch = -1;
  int MinRun = -1;

  // The lengths -1 stands for, by order (measured on source text).
  static int AutoMinMatch(int order) {
    return order <= 5 ? 48 : order <= 7 ? 64 : order <= 9 ? 96 : order <= 11 ? 128 : 192;
  }
};

// Use, per entry:
//
//   PpmEncoder enc(&out);
//   enc.BeginEntry(solid, options);  // solid: continue the model and the history
//   enc.Encode(data, size);          // any number of times, any piece sizes
//   enc.Finish();                    // the end escape and the coder's flush
//
// The block start goes out with the first piece (its escape byte is the
// rarest byte of that piece). Bytes are appended to `out` as they are made;
// the caller may write them away and clear the vector after any call. Memory
// is the model's arena plus, when matches are on, an 8 MiB history and a
// 4 MiB table. A solid entry keeps the model (a block start without the
// new-model bit) and lets matches reach into the entries before it, as the
// decoder's window does; an entry begun with solid = false starts afresh.
//
// The single steps (BeginBlock, Symbol, Literal, Match, Run, FilterRecord,
// EndToNextBlock, EndEntry) are public too: tests and mixed LZ/PPM streams
// use them directly.
//
// Solid runs that mix LZ and PPM: the decoder starts an entry of a solid run
// by reading a block start only when the entry before left it without
// tables (an LZ end with the "tables next" bit, or an entry that never had
// LZ tables). So an LZ entry followed by a PPM entry must end with that bit,
// and an entry that switched from LZ to PPM must not end inside its PPM
// block when a solid entry follows; otherwise the decoder would go on with
// the old block and never see this encoder's block start.
class PpmEncoder {
 public:
  explicit PpmEncoder(std::vector<uint8_t>* out);
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // The field of the flags byte for an order, and the order a field gives.
  static int FieldOfOrder(int order);
  static int EncodableOrder(int order) { return PpmModel::OrderOfField(FieldOfOrder(order)); }
  // The least frequent byte of the data (the lowest such value).
  static int ChooseEscape(const uint8_t* data, size_t size);

  void BeginEntry(bool solid, const PpmEncodeOptions& options);
  bool Encode(const uint8_t* data, size_t size);
  bool Finish();
  // Bytes of a solid stream that reached the decoder's window some other way
  // (an LZ entry between PPM entries): they keep the history's positions
  // in step with the decoder's.
  void Remember(const uint8_t* data, size_t size);

  // As in the decoder: a non-solid entry starts with the escape byte 2.
  void StartEntry(bool solid);
  // Writes a block start. With `newModel` the model starts afresh with the
  // order and memory size; otherwise it continues (it must exist). A
  // `newEscape` of 0..255 other than the current escape byte is sent.
  void BeginBlock(bool newModel, int order, int megabytes, int newEscape = -1);

  // Model symbols. False when the model refuses (never for a sound model).
  bool Symbol(int c);
  bool Literal(int c);
  bool Match(int length, int dist);  // PPM_MATCH_MIN..PPM_MATCH_MAX, dist 2..
  bool Run(int length);              // PPM_RUN_MIN..PPM_RUN_MAX
  bool FilterRecord(const uint8_t* record, size_t size);
  // Escape 0 and the coder's flush: the next block starts behind.
  bool EndToNextBlock();
  // Escape 2 and the flush: the end of the entry's data.
  bool EndEntry();
  // Literals, runs and matches for `data` inside an open block.
  bool EncodeData(const uint8_t* data, size_t size, const PpmEncodeOptions& options);

  PpmModel Model;
  RangeEncoder Coder;
  int EscapeCode = 2;
  bool Failed = false;

 private:
  void AllocateHistory();
  void Insert(uint32_t hash, uint64_t pos);
  void OpenPendingBlock(const uint8_t* sample, size_t size);
  bool EncodePiece(const uint8_t* data, size_t size, const PpmEncodeOptions& options);

  std::vector<uint8_t>* Out;
  PpmEncodeOptions EntryOptions;
  bool StartPending = false;
  bool KeepModel = false;
  // History for matches: every byte coded, at its stream position modulo the
  // ring's size; Heads holds the last positions + 1 (low 32 bits) per hash.
  std::vector<uint8_t> Ring;
  std::vector<uint32_t> Heads;
  uint64_t Pos = 0;           // stream position of the next byte
  uint64_t HistoryStart = 0;  // matches may not reach before this
};

// The packed data of one entry coded in a single PPM block, ending with the
// end escape. `solid` continues the encoder's model (a block start without
// the new-model bit) when one exists.
bool PpmPackEntry(PpmEncoder& encoder, const uint8_t* data, size_t size,
                  const PpmEncodeOptions& options, bool solid);
std::vector<uint8_t> PpmPackEntry(const uint8_t* data, size_t size,
                                  const PpmEncodeOptions& options);
