// LzDecoder: the decoder of version 29 packed data.
//
// The packed stream is a sequence of blocks. An LZ block starts with its code
// tables (five canonical Huffman codes, possibly as deltas to the previous
// ones) and continues with main-table symbols: literals 0-255, the block end
// 256, a filter record 257, a repeat of the last match 258, matches at one of
// the four recent distances 259-262, short matches 263-270 and matches with an
// explicit distance 271-298. A PPM block hands byte decoding to the PPM model;
// its escape code requests matches, new blocks, filter records or the end.
//
// Output goes into a 4 MiB ring, `Window`. `DecodePos` is where decoding
// writes next, `FlushedPos` the first byte not yet written out; the window is
// written out (FlushWindow) when at most LZ_FLUSH_FREE bytes are free, at the
// end of an entry, and - by the filter records - around filtered blocks. The
// flush timing is part of the format: filter records are scheduled relative to
// it, so the test stays exactly as it is.
//
// In a solid stream the window, both positions, the tables, the recent
// distances, the filters and the PPM model carry over from entry to entry;
// each entry's packed data starts byte-aligned at its own beginning.
//
// The decoder never reports errors: corrupt data decodes into wrong bytes or
// ends decoding early, and the entry's CRC check reports it. Every window index
// is masked, every copy either stays inside the ring or wraps byte by byte,
// and input reads stay within the reader's buffer and its spare bytes.
//
// Files: lz_decoder.cpp holds the tables, the symbol loop, the copies, the
// write-out helpers and the PPM branch (DecodePpmSymbol); filter_records.cpp
// holds the filter records (ReadFilterLz, ReadFilterPpm, ScheduleFilter,
// RunFilter, ResetFilters); window_flush.cpp holds FlushWindow, which writes
// the window out through the scheduled filter runs.
#pragma once

#include <stdint.h>

#include "decode/bit_reader.h"
#include "decode/filter_machine.h"
#include "decode/huffman_table.h"
#include "decode/lz_format.h"
#include "decode/packed_stream.h"
#include "decode/ppm_model.h"
#include "platform/dyn_array.h"
#include "platform/zeroed_pages.h"

struct FilterRecord;

enum {
  // The window is written out when this many bytes or fewer are free.
  LZ_FLUSH_FREE = 259,
  // The main loop refills when fewer than this many bytes are buffered ahead.
  LZ_REFILL_MARGIN = 30,
  // The table reader's margins: at its start, and before each code length.
  LZ_TABLE_REFILL_MARGIN = 25,
  LZ_LENGTH_REFILL_MARGIN = 5,
  // Refills move the unread bytes to the front once this much is consumed.
  LZ_REFILL_MOVE_AFTER = 0x4000,
};

// The builds of the symbol loop: the portable one, and on x86 one for
// processors with BMI2, whose shifts take any register and leave the flags
// alone (the loop shifts by variable counts several times per symbol).
enum LzLoop {
  LZ_LOOP_PORTABLE,
  LZ_LOOP_BMI2,
};

// The fastest loop this processor runs.
LzLoop BestLzLoop();

class LzDecoder {
 public:
  explicit LzDecoder(PackedStream* stream);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (no memory ends the program) and resets the state.
  void Init();
  // Decodes one entry; the caller sets DestSize first. Only version 29 is
  // decoded; any other version does nothing.
  void DecodeEntry(int version, bool solid);
  void StartEntry(bool solid);

  // Moves the unread input to the front when more than half the buffer is
  // consumed and appends what the stream delivers. False when the position
  // already ran past the data, or the read failed.
  bool FillInput();

  // Copies `length` bytes from `dist` back to DecodePos, byte by byte forward
  // (so overlaps repeat the pattern), wrapping around the window.
  void CopyMatch(int length, int dist);

  // Write-out: the window bytes from `start` up to `end` (wrapping), and raw
  // bytes counted against DestSize.
  void EmitRange(int start, int end);
  void EmitBytes(const uint8_t* bytes, int n);

  // Filter records.
  bool ReadFilterLz();
  bool ReadFilterPpm();
  bool ScheduleFilter(int flags, const uint8_t* body, int length);
  void FlushWindow();
  // Runs a scheduled filter over the machine's memory, or over `block`,
  // which it loads first (LoadAndInvoke).
  void RunFilter(FilterRecord* run, const uint8_t* block = nullptr, uint32_t length = 0);
  void ResetFilters();

  // One step of a PPM block: a byte, or an escape sequence. False ends the
  // entry's decoding.
  bool DecodePpmSymbol();

  BitReader Input;
  int DataEnd = 0;
  PackedStream* Stream;

  // The PPM model and its byte source, this decoder's input.
  PpmModel Ppm;
  PpmInput PpmSource;

  // The filter machine and the filter state (filter_records.cpp).
  FilterMachine Machine;
  DynArray<FilterRecord*> ProgramTable;
  DynArray<FilterRecord*> Schedule;
  DynArray<int> PrevRangeLengths;
  int RecentFilter = 0;

  uint8_t* Window = nullptr;  // LZ_WINDOW_SIZE bytes, WindowPages' block
  ZeroedPages WindowPages;
  int DecodePos = 0;
  int FlushedPos = 0;

  HuffmanTable MainTable;
  HuffmanTable DistTable;
  HuffmanTable LowDistTable;
  HuffmanTable RepLenTable;
  HuffmanTable BitLenTable;
  uint8_t OldLengths[LZ_TABLE_LENGTHS] = {};

  bool HaveTables = false;
  bool PpmMode = false;
  int EscapeCode = 2;
  int RecentDist[4] = {};
  int PrevMatchDist = 0;
  int PrevMatchLen = 0;
  int LastLowBits = 0;
  int LowBitsRepeat = 0;
  int64_t DestSize = 0;
  int64_t Written = 0;
  // The build of the symbol loop that runs; every build decodes the same.
  LzLoop Loop = BestLzLoop();

 private:
  void DecodeBlocks(bool solid);
  // The symbol loop; false when it returned at a flush past DestSize (no
  // final flush then). It runs the build Loop names, each compiled from
  // DecodeLoopBody.
  bool DecodeLoop();
  bool DecodeLoopPortable();
  bool DecodeLoopBmi2();
  bool DecodeLoopBody();
  bool ReadCodeTables();
  bool HandleBlockEnd();
};
