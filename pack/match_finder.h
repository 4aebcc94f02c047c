// MatchFinder: the encoder's window and its search for earlier occurrences.
//
// The window is a linear buffer of twice the decoder's 4 MiB ring. Input is
// appended at `End`; the parser advances `Pos`. When the buffer is full, the
// bytes more than a window behind `Pos` are dropped by moving the rest to
// the front and rebasing every stored position, so positions stay plain
// buffer indices and a match never needs to wrap. A match may reach back at
// most MF_MAX_DIST bytes (one less than the ring, so the source bytes are
// still in the decoder's ring) and never before `HistoryStart`, which a
// non-solid entry moves up to the current end: the decoder starts such an
// entry with an empty history.
//
// Three tables find candidates:
// - chains over a 4-byte hash: Head[hash] is the latest position, Prev[slot]
//   the one before with the same hash, the slot being the position's offset
//   in the whole input modulo the window (so that a slide, which renumbers
//   the buffer, leaves every link in its slot). A ring of one window is
//   enough, because nothing farther back than a window is ever followed;
// - the latest position of each 3-byte hash, for 3-byte matches (which only
//   pay close by);
// - the latest position of each 2-byte value, for the short 2-byte matches.
// FindMatches reports, in order of increasing length, the closest candidate
// of each new best length, so that the parser can price length against
// distance. The chain walk stops after `ChainDepth` links (fewer once a good
// match is in hand) or at `NiceLength`.
//
// For the deep searches of the shortest-path levels the 4-byte chains give
// way to a binary tree per hash bucket (Configure's `binaryTree`): every
// position is a node whose two children hold the earlier positions of the
// bucket whose bytes sort below and above its own, so that one descent from
// the newest position both finds the longest earlier matches (each step
// shares at least the shorter of the two prefixes already matched on its
// sides, so no compare starts from zero) and re-links the tree with the new
// position as its root. Son[2 * slot] and Son[2 * slot + 1] are the
// children; like Prev, a ring of one window is enough. The descent visits
// at most `ChainDepth` nodes; a match of NiceLength bytes ends it, taking
// over that node's children (the two are equal as far as the tree looks).
//
// A stretch's parser is primed with the window before the stretch
// (PrimeHistory): the bytes are taken at once and entered when the search
// starts, so that the part far behind the end - which only the stretch's
// first positions can reach, and only at the costliest distances - can go
// in with a shallow descent; the priming is then cheaper than a window of
// full descents, and the result does not depend on the pieces the history
// comes in.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
  MF_WINDOW = 0x400000,
  MF_WINDOW_MASK = MF_WINDOW - 1,
  MF_MAX_DIST = MF_WINDOW - 1,
  MF_BUFFER = 2 * MF_WINDOW,
  MF_HASH4_BITS = 18,
  MF_HASH3_BITS = 16,
  // Longest match any symbol can code here (and the decoder's flush margin).
  MF_MAX_MATCH = 259,
  // Most candidates one FindMatches call reports: one per length 2..259.
  MF_MAX_CANDIDATES = MF_MAX_MATCH,
  // 2-byte matches are coded only up to this distance (the short symbols).
  MF_SHORT_MAX_DIST = 256,
  // 3-byte matches farther than this cost more than three literals.
  MF_MATCH3_MAX_DIST = 0x3FFF,
  // PrimeHistory: positions farther than this behind the history's end are
  // entered with a descent of at most MF_PRIME_FAR_DEPTH nodes.
  MF_PRIME_FULL = 5 << 19,
  MF_PRIME_FAR_DEPTH = 4,
  // Descents of the priming that step in turn (EnterPrimed).
  MF_PRIME_LANES = 4,
};

struct MatchCandidate {
  int Length;
  int Dist;
};

class MatchFinder {
 public:
  // Without `tables` nothing is allocated: for an owner that never
  // searches (the coder of stretch tokens), which may only Configure it.
  explicit MatchFinder(bool tables = true);
  ~MatchFinder();
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  // The walk follows at most chainDepth links, a quarter of them once a match
  // of goodLength bytes is found, and stops at niceLength.
  void Configure(int chainDepth, int niceLength, int goodLength = MF_MAX_MATCH,
                 bool binaryTree = false);
  // Forgets the whole history and all positions.
  void Reset();
  // Reset at a cost that follows the bytes held: after a short history only
  // the table slots its positions may have taken are cleared. The tables end
  // as Reset leaves them.
  void Restart();
  // Later matches may not reach before the current end.
  void StartHistory() { HistoryStart = End; }

  // Appends up to `size` bytes and returns how many were taken; fewer only
  // when the buffer holds a full window behind Pos and the rest is unparsed.
  size_t Append(const uint8_t* data, size_t size);
  // Appends the `length` bytes a match from `dist` back produces, copying
  // forward byte by byte (an overlap repeats the pattern).
  void AppendCopy(int dist, int length);

  // Candidates at `pos` of at most `maxLen` bytes (see above); returns their
  // number. Then the position is entered into the tables.
  int FindMatches(int pos, int maxLen, MatchCandidate* out);
  // Enters a position without searching.
  void Insert(int pos);
  // Appends bytes as history: every position entered, none searched.
  void AppendHistory(const uint8_t* data, size_t size);
  // Appends bytes as history as AppendHistory does, but enters them only
  // when the next bytes are appended or searched: the far part of a long
  // history, which only the first positions to come can reach and only with
  // the costliest distances, then goes in with a shallow descent.
  void PrimeHistory(const uint8_t* data, size_t size);
  // Length of the match at `pos` from `dist` back, up to maxLen; 0 when the
  // distance reaches outside the history.
  int MatchLength(int pos, int dist, int maxLen) const;

  const uint8_t* Data() const { return Buffer; }
  int End = 0;           // bytes in the buffer
  int Pos = 0;           // next position the parser codes
  int HistoryStart = 0;  // first position matches may reach

 private:
  void Release();
  void Slide();
  // Append without entering the history still to be entered first.
  size_t AppendBytes(const uint8_t* data, size_t size);
  // A position's slot in the rings (Prev, Son): by its place in the whole
  // stream, which a slide does not change, not by its buffer index.
  int Slot(int pos) const { return (pos + RingBase) & MF_WINDOW_MASK; }
  void InsertShort(int pos);
  void EnterPrimed();
  // One descent of the priming, which only re-links the tree (no matches).
  struct PrimeLane {
    int Cand;      // the next node, or below Low when the descent ends
    int Low;       // oldest position the descent may visit
    int Limit;     // bytes compared at most
    int Depth;     // nodes still to visit
    int LenBelow;  // prefix shared with every node on each side
    int LenAbove;
    uint32_t Hash;
    int32_t* Below;  // where the next node sorting below goes
    int32_t* Above;  // ... and above
    const uint8_t* Cur;
  };
  void StartLane(PrimeLane& lane, int pos, uint32_t hash, int maxDepth);
  // One node of a lane's descent; false once it has ended.
  bool StepLane(PrimeLane& lane);
  // Steps `count` lanes in turn until all have ended.
  void RunLanes(PrimeLane* lanes, int count);
  // Descends the tree of pos's bucket, re-linking it with pos as the root;
  // with `out`, reports matches longer than `best` as FindMatches does and
  // returns their number.
  int TreeInsert(int pos, int maxLen, int best, MatchCandidate* out, int maxDepth);
  uint32_t Hash4(int pos) const;
  uint32_t Hash3(int pos) const;

  uint8_t* Buffer = nullptr;  // MF_BUFFER bytes plus slack for word compares
  bool Slid = false;          // the buffer has slid since the last Reset
  int32_t* Head = nullptr;    // 1 << MF_HASH4_BITS
  int32_t* Prev = nullptr;    // MF_WINDOW, chain mode only
  int32_t* Son = nullptr;     // 2 * MF_WINDOW, tree mode only
  int32_t* Head3 = nullptr;   // 1 << MF_HASH3_BITS
  int32_t* Head2 = nullptr;   // 65536
  int ChainDepth = 32;
  int NiceLength = 64;
  int GoodLength = MF_MAX_MATCH;
  bool Tree = false;
  int RingBase = 0;     // the bytes slid off the front so far, modulo the window
  int PrimedFrom = -1;  // first position of the history not entered yet, -1 for none
};
