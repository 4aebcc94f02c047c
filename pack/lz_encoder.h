// LzEncoder: writes version 29 LZ data, the packed form of a method 1..5 entry.
//
// Use, per entry:
//
//   LzEncoder enc(level);                 // level 1 (fast) .. 5 (smallest), 3 default
//   enc.BeginEntry(solid, &out);          // solid: continue the previous entry's stream
//   enc.Encode(data, size);               // any number of times, any piece sizes
//   enc.Finish();                         // ends the entry's packed data
//   if (enc.Expanded()) ...store instead...
//
// Packed bytes are appended to `out` as they are made; the caller may write
// them away and clear the vector after any call. Memory is fixed (about 30 MiB
// at levels 1 to 3, 46 MiB at 4 and 5, whose tree links take twice the
// chains': the window buffer, the match tables and at most
// LZ_MAX_BLOCK_TOKENS pending symbols; at 4 and 5 up to 11 MiB more for
// the candidates and symbols of the stretch checked against the lazy way),
// whatever the input size. Between BeginEntry and Finish no
// other entry may be encoded by the same object.
//
// The stream. An entry's data starts byte-aligned. A block is a set of code
// tables followed by main-table symbols; symbol 256 ends a block and is
// followed either by a 1 bit (new tables follow at the next byte boundary) or
// by the bits 0 and b (the entry ends; b = 1 makes the next entry of a solid
// run start with tables, b = 0 lets it go on with the current ones). The
// encoder ends entries with 00, so a following solid entry can keep the
// tables when they still fit and otherwise switch at its very first symbol.
//
// A solid entry continues everything the decoder carries over: the window,
// the tables and their lengths (the base of delta tables), the four recent
// distances, the last match (symbol 258) and the last low-distance value.
// The encoder keeps the same state and changes it in the same order. An
// entry that is stored instead of packed breaks that chain: the decoder's
// window never sees its bytes, so the entry after it must be begun with
// solid = false.
//
// A non-solid entry starts from the state of a new encoder (an empty window
// and tables, the start-up prices), so its packed bytes never depend on the
// entries this object coded before: the packer codes the files of a
// file-by-file run on several threads and gets the same archive.
//
// The packer's form, LzEncoder(level, threads), parses in stretches
// (pack/stretch_parser.h): each 4 MiB of the run (6 MiB at level 5) is
// parsed apart, behind the 4 MiB before it, by a parse-only encoder of its own (on `threads`
// threads), and this object codes the tokens: the symbol of each match is
// chosen here, under the state above, and the blocks are written as below.
// Its output is the same for every thread count and every piece size, and
// it holds no window or match tables of its own.
//
// Symbols are chosen by price: a match is coded as a repeat of the last match
// (258), at one of the recent distances (259-262), as a 2-byte short match
// (263-270) or with an explicit distance (271-298), whichever costs fewest
// bits under the last block's code lengths. An explicit distance of 8192 or
// more adds one to the coded length, one of 262144 or more one again, so
// those matches are at least 4 and 5 bytes long. No match is longer than
// 259 bytes: the decoder writes its window out only when at most 259 bytes
// are free, and a longer copy would overrun bytes not yet written out.
//
// Parsing: levels 1 to 3 search hash chains of growing depth and decide
// greedily (1), one position lazily (2) or two (3, the second only behind a
// match with a new distance); levels 4 and 5 take the matches of a binary-tree
// search (pack/match_finder.h) and price every way through a stretch of up
// to 2048 positions - literals, every length at the recent distances and at
// each candidate distance - and code the cheapest path, carrying the recent
// distances along each path. Their main-symbol prices are half the last
// tables' and half the counts of the block being parsed, so that the parse
// does not stay locked onto what the last block happened to use. The path
// is checked in pieces of 128 Ki positions (ending with a stretch) against
// a lazy way over the same candidates (one position ahead, level 3's
// margin), both from the decoder state at the piece's start: the symbols
// that code smaller with tables of their own go on to the blocks, and the
// decoder state after them is theirs. The check costs no search; a number
// run, which the lazy way codes far better, no longer packs larger than at
// the lazy levels. The first piece of a parse is checked, and then each
// piece after one whose symbols were more than an eighth repeated matches
// (258-262) or where the lazy way was kept.
//
// Blocks: symbols collect in a buffer; every LZ_SPLIT_CHUNK symbols an
// entropy estimate of the main symbols and the distance slots decides
// whether the new chunk's statistics differ enough from the block's to pay
// for new tables, and a full buffer is written out in any case. Before a
// block is written, its cost with the tables in place (when every symbol it
// uses has a code there) is compared with the cost of new tables, which go
// out either as plain lengths or as deltas to the previous lengths,
// whichever is smaller.
//
// LzEncoderTestHooks (below) codes an explicit list of literals, matches of
// a chosen symbol kind and table changes, so that tests can build streams
// with each construct of the format through the same writer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "decode/lz_format.h"
#include "pack/bit_output.h"
#include "pack/match_finder.h"

enum {
  LZ_LEVEL_MIN = 1,
  LZ_LEVEL_MAX = 5,
  LZ_LEVEL_DEFAULT = 3,

  // Statistics are compared every LZ_SPLIT_CHUNK symbols; a block holds at
  // most LZ_MAX_BLOCK_TOKENS.
  LZ_SPLIT_CHUNK = 8192,
  LZ_MAX_BLOCK_TOKENS = 1 << 18,
};

enum : uint32_t {
  // Window bytes per stretch of the stretch form, and the history primed
  // before each (pack/stretch_parser.h), by measurement (bench/
  // lz_stretch_bench.cpp, bench/pack_threads.sh on the 100 MB corpora):
  // smaller stretches balance the threads better but pay the priming more
  // often, and at -m5 half the window as history packs the text corpus 2%
  // larger. A tree descent per position primed makes one thread at -m4 and
  // -m5 a fifth to a third slower than a single parse, and 2 MiB stretches
  // another fifth; at -m3 2 MiB finished 100 MB of text on eight threads
  // sooner but not the binaries, and cost one thread up to an eighth more.
  // At -m5, where a primed byte costs most, stretches of 6 MiB prime a
  // third less per byte than 4 MiB (one thread a tenth faster on 24 MB of
  // text, every corpus a few hundredths of a percent smaller) and still
  // give eight threads two full rounds of stretches on 100 MB.
  LZ_STRETCH_BYTES = 4u << 20,
  LZ_STRETCH_BYTES_DEEPEST = 6u << 20,
  LZ_STRETCH_HISTORY = MF_MAX_DIST,
  // Stretch size argument: the level's own (LzStretchBytes).
  LZ_STRETCH_OF_LEVEL = 0,
};

inline uint32_t LzStretchBytes(int level) {
  return level >= LZ_LEVEL_MAX ? LZ_STRETCH_BYTES_DEEPEST : LZ_STRETCH_BYTES;
}

// How a match is to be coded (test hooks); LZK_AUTO picks the cheapest.
enum LzMatchKind {
  LZK_AUTO,
  LZK_LONG,   // 271-298, explicit distance
  LZK_SHORT,  // 263-270, length 2, distance 1..256
  LZK_REP0,   // 259-262: recent distance 0..3
  LZK_REP1,
  LZK_REP2,
  LZK_REP3,
  LZK_REPEAT_LAST,  // 258: the last match again
};

// Form of the next code tables written.
enum LzTableForm {
  LZT_AUTO,   // the smaller of the two
  LZT_FRESH,  // plain lengths (header bit 14 clear)
  LZT_DELTA,  // differences to the previous lengths (bit 14 set)
};

// One coded symbol of the main table with what follows it.
struct LzToken {
  uint16_t Sym;     // main symbol 0..298; while a block is written, low-distance flags above
  uint16_t Length;  // match length as copied (rep, long, 258), 2 for short
  uint32_t Dist;    // match distance
};

class StretchParser;

class LzEncoder {
 public:
  explicit LzEncoder(int level = LZ_LEVEL_DEFAULT);
  // The packer's encoder: the run is parsed in stretches (pack/stretch_parser.h)
  // on `threads` threads, 1 for the caller's alone; the output is the same
  // for every thread count. The interface is the same as above; the test
  // hooks below are for the other form only. Tests may give smaller
  // stretches and histories.
  LzEncoder(int level, int threads, uint32_t stretchBytes = LZ_STRETCH_OF_LEVEL,
            uint32_t historyBytes = LZ_STRETCH_HISTORY);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  int Level() const { return EncLevel; }

  void BeginEntry(bool solid, std::vector<uint8_t>* out);
  void Encode(const uint8_t* data, size_t size);
  void Finish();
  // No entry after this one continues the run (called before Finish): the
  // stretch form hands the run's last stretch to a worker at once, rather
  // than parse it when the coder comes to it.
  void EndsRun() { RunEnds = true; }
  // A filter record (symbol 257 and the record's bytes, pack/filter_encoder.h)
  // at the current position: everything given to Encode so far is coded
  // before it, so that the record's block offsets count from here.
  void EncodeFilterRecord(const uint8_t* record, size_t size);

  // Solid runs that mix LZ and PPM entries. SetEndTablesNext: entries end
  // with the "tables next" bit, so that the decoder starts the next entry by
  // reading a block start (a PPM entry must follow that way). Remember,
  // between entries: bytes another coder's entry of the run put into the
  // decoder's window, for later matches; the next entry writes new tables.
  void SetEndTablesNext(bool on) { EndTablesNext = on; }
  void Remember(const uint8_t* data, size_t size);

  // The stretch form fed ahead: the caller gives the run's bytes, records
  // and entry ends to Parser() itself, ahead of the entries (files read
  // before their turn, so that their stretches are parsed meanwhile), and
  // begins a new run there (StretchParser::NewRun). The entries then take
  // only counts: BeginEntry, Advance by the entry's bytes, Finish.
  void SetFedAhead(bool on) { FedAhead = on; }
  StretchParser* Parser() { return Stretches.get(); }
  // Codes the tokens ready; `size` more bytes of the entry were fed.
  void Advance(size_t size);
  // More stretches wait than the bound: TakeWaiting codes the oldest's tokens
  // (waiting for them); false when there was nothing to take.
  bool Backlogged() const;
  bool TakeWaiting();
  // Fed ahead: every token of the entry up to its end was coded, so that
  // Finish need not wait for any stretch.
  bool EntryTokensCoded() const { return EntryEndReached; }

  // Counts of the current (or last finished) entry.
  int64_t EntryInput() const { return InputCount; }
  int64_t EntryOutput() const { return int64_t((Bits.BitCount() + 7) / 8); }
  // The packed form is no smaller than the data: store the entry instead
  // (and begin the next one non-solid).
  bool Expanded() const { return EntryOutput() >= EntryInput(); }

 private:
  friend struct LzEncoderTestHooks;
  friend class StretchParser;

  // The stretch form's coder searches nothing: its finder has no tables.
  enum FinderUse { FINDER_SEARCHES, FINDER_NONE };
  LzEncoder(int level, FinderUse use);

  struct OptNode;
  struct Choice {
    int Length = 0;
    int Dist = 0;
    int Sym = 0;
    int Gain = 0;     // bits saved against literals, in 1/16 bit
    int Longest = 0;  // longest candidate found, worth coding or not
  };

  void Parse(bool toEnd);
  void ParseOptimal(bool toEnd);
  Choice Evaluate(int pos);
  // Matches at the recent distances, of at most maxLen bytes.
  int RecentCandidates(int pos, int maxLen, MatchCandidate* out) const;
  // The lazy parsers' choice among candidates, with the prices of the
  // bytes as literals by prefix (literals[l] - literals[0] for l bytes).
  Choice Choose(const MatchCandidate* cands, int n, const int* literals) const;
  // The shortest path's check against the lazy way (lz_encoder.cpp): the
  // finder's candidates kept over a stretch of the parse, the lazy parse
  // that reads them, the choice between the two ways.
  void KeepCandidates(int offset, const MatchCandidate* cands, int n);
  Choice EvaluateKept(int pos, int from, int end) const;
  void ParseLazyKept(int from, int end);
  void CloseSegment();
  // Bits the tokens take as one block of their own, with new tables.
  uint64_t SegmentBits(const std::vector<LzToken>& tokens) const;
  int MatchPrice(int length, int dist, int* sym) const;
  void EmitLiteral(uint8_t byte);
  void EmitMatch(int length, int dist, int sym);
  // A parsed symbol: to the open stretch's list, or on to the blocks.
  void Put(const LzToken& token);
  void PushToken(const LzToken& token);
  void SinkToken(const LzToken& token);
  // The counts of the block and chunk being collected, none yet.
  void ClearBlockCounts();
  void MaybeSplit();
  void WriteTokens(size_t count, bool entryEnd);
  void DropTokens(size_t count);
  void UpdatePrices();
  // The decoder's state at a non-solid entry: no recent distances, no
  // tables, the start-up prices.
  void ResetCoderState();
  void BlendBlockPrices();

  // A stretch's parser (lz_stretch_coding.cpp): tokens go to `sink`, prices
  // follow tables built from them, nothing is written.
  // Tokens below `*frozen` in the sink were handed on and stay as they are.
  void BeginStretch(std::vector<LzToken>* sink, const size_t* frozen);
  void PrimeStretch(const uint8_t* data, size_t size);
  void StretchData(const uint8_t* data, size_t size);
  void StretchSkip(const uint8_t* data, size_t size);
  void StretchMark(const LzToken& mark);
  void EndStretch();
  // The coder of stretch tokens: takes what is ready, or waits for tokens
  // until the backlog is within bounds or up to the entry's end.
  enum TakeMode { TAKE_READY, TAKE_BACKLOG, TAKE_ENTRY };
  // Returns whether any token was taken.
  bool TakeStretchTokens(TakeMode mode);
  void EncodeStretches(const uint8_t* data, size_t size);

  int EncLevel;
  int LazySteps;
  int LazyLimit;
  int LazyMargin;
  bool Optimal;      // shortest-path parsing instead of lazy
  int Misses = 0;    // positions in a row without a match
  int SkipLeft = 0;  // positions still to pass without a search
  MatchFinder Finder;
  BitOutput Bits;
  int64_t InputCount = 0;
  bool InEntry = false;

  // The decoder's state as the symbols written so far leave it.
  int Rep[4] = {};
  int PrevLen = 0;
  int PrevDist = 0;
  int LastLowBits = 0;
  int LongestMatch = 0;        // longest match coded so far, for tests
  int TablesWritten = 0;       // code table sets written so far, for tests
  bool TablesInPlace = false;  // the decoder has tables for the next symbol
  uint8_t Lengths[LZ_TABLE_LENGTHS] = {};
  uint16_t Codes[LZ_TABLE_LENGTHS] = {};

  // Pending symbols and the block split estimate. A pending filter record
  // (symbol 257) keeps its bytes in RecordBytes: Length bytes from Dist.
  std::vector<LzToken> Tokens;
  std::vector<OptNode> OptNodes;  // the optimal parser's positions
  std::vector<int> OptPath;
  // The shortest path's open stretch: its tokens (where the symbols go
  // while it is open), the lazy way's, the candidates found over it, its
  // length so far and the decoder state at its start.
  std::vector<LzToken>* Pending = nullptr;
  std::vector<LzToken> SegTokens;
  std::vector<LzToken> LazyTokens;
  std::vector<uint32_t> KeptCands;
  std::vector<uint32_t> KeptAt;  // by offset: the first of its candidates in KeptCands
  size_t KeptPositions = 0;      // offsets in KeptAt
  uint32_t KeptCount = 0;        // candidates in KeptCands
  std::vector<int> SegLiterals;  // the lazy way's literal prices by prefix
  bool SegOpen = false;
  bool SegCheck = true;  // the open stretch is checked against the lazy way
  int SegParsed = 0;
  int SegRep[4] = {};
  int SegPrevLen = 0;
  int SegPrevDist = 0;
  uint32_t PendingMain[LZ_MAIN_SYMBOLS] = {};
  std::vector<uint8_t> RecordBytes;
  size_t ChunkStart = 0;
  uint32_t BlockMain[LZ_MAIN_SYMBOLS] = {};
  uint32_t ChunkMain[LZ_MAIN_SYMBOLS] = {};
  uint32_t BlockDist[LZ_DIST_SYMBOLS] = {};  // distance slots of explicit distances
  uint32_t ChunkDist[LZ_DIST_SYMBOLS] = {};

  // Prices of the last tables, in 1/16 bit.
  int MainPrice[LZ_MAIN_SYMBOLS];
  int TableMainPrice[LZ_MAIN_SYMBOLS];
  int DistPrice[LZ_DIST_SYMBOLS];
  int LowPrice;
  int RepLenPrice[LZ_REP_LEN_SYMBOLS];

  // Stretch parsing: the parser of the packer's form; in a stretch's parser
  // the token sink (ParseOnly). The coder's place in the stretch it takes
  // tokens from.
  std::unique_ptr<StretchParser> Stretches;
  std::vector<LzToken>* Sink = nullptr;
  const size_t* SinkFrozen = nullptr;
  bool ParseOnly = false;
  bool FedAhead = false;
  const LzToken* Taken = nullptr;
  size_t TakenCount = 0;
  size_t TakenIndex = 0;
  const uint8_t* TakenBytes = nullptr;
  const uint8_t* TakenRecords = nullptr;
  size_t StretchOffset = 0;
  bool EntryEndReached = false;  // the entry's end is the next token
  bool RunEnds = false;          // EndsRun was called for this entry

  // Test controls.
  bool ForceNewTables = false;
  bool EndTablesNext = false;
  bool PreferKeptTables = false;
  bool AllowLowRepeat = true;
  LzTableForm TableForm = LZT_AUTO;
};

// Explicit streams for tests. Each call first codes all input given to
// Encode so far, then appends its own symbol and the bytes it produces to the
// window, so that encoding may go on normally afterwards.
struct LzEncoderTestHooks {
  static void Literal(LzEncoder& enc, uint8_t byte);
  // False, and nothing coded, when `kind` cannot code this match here (the
  // distance is not among the recent ones, the length is outside the
  // symbol's range, or the distance reaches before the history).
  static bool Match(LzEncoder& enc, int length, int dist, LzMatchKind kind);
  // The symbols so far end their block; the next ones get new tables.
  static void NewTables(LzEncoder& enc);
  static void SetTableForm(LzEncoder& enc, LzTableForm form) { enc.TableForm = form; }
  // Keep the tables in place whenever they can code the symbols, even where
  // new ones would be smaller.
  static void SetPreferKeptTables(LzEncoder& enc, bool on) { enc.PreferKeptTables = on; }
  // The entry ends with 01 (the next solid entry reads tables) when set.
  static void SetEndTablesNext(LzEncoder& enc, bool on) { enc.EndTablesNext = on; }
  // Whether low-distance symbol 16 may be used.
  static void SetLowRepeat(LzEncoder& enc, bool on) { enc.AllowLowRepeat = on; }
  // Bytes of history matches may reach back into.
  static int History(const LzEncoder& enc) { return enc.Finder.End - enc.Finder.HistoryStart; }
  // State as the symbols so far leave it (input still pending is coded first).
  static const int* RecentDistances(LzEncoder& enc) {
    enc.Parse(true);
    return enc.Rep;
  }
  static int TablesWritten(const LzEncoder& enc) { return enc.TablesWritten; }
  // The match symbol 258 would repeat (length 0 when there is none).
  static void LastMatch(LzEncoder& enc, int* length, int* dist) {
    enc.Parse(true);
    *length = enc.PrevLen;
    *dist = enc.PrevDist;
  }
  // The longest match the encoder has coded since construction.
  static int LongestMatch(const LzEncoder& enc) { return enc.LongestMatch; }
};
