// Hash-chain match search over the linear window buffer.
//
// Positions are buffer indices; -1 marks an empty slot. Every stored position
// is below End, and Slide rebases them all by the same amount, dropping those
// that fall off the front. Words are compared eight bytes at a time; the
// buffer has MF_SLACK spare bytes so that a word load starting before End
// stays inside the allocation (the bytes past End never decide a length,
// because lengths are capped at End - pos).
#include "pack/match_finder.h"

#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace {

const int MF_SLACK = 16;

// The window and the link tables are read all over at random, a step of the
// tree descent touching both: on 2 MiB pages their address translations stay
// in the TLB, where on 4 KiB pages nearly every step adds a page-table walk
// to its cache miss. The kernel may refuse the advice; the memory is the same.
const size_t HUGE_PAGE = size_t(2) << 20;

template <class T>
T* NewTable(size_t n) {
  const size_t bytes = n * sizeof(T);
  void* p = ::operator new(bytes, std::align_val_t(HUGE_PAGE));
  madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<T*>(p);
}

template <class T>
void DeleteTable(T* p) {
  ::operator delete(p, std::align_val_t(HUGE_PAGE));
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Common prefix of a and b, at most limit bytes.
inline int CommonLength(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x != 0) return n + (__builtin_ctzll(x) >> 3);  // little-endian: first byte is lowest
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

}  // namespace

MatchFinder::MatchFinder(bool tables) {
  if (!tables) return;
  Buffer = NewTable<uint8_t>(MF_BUFFER + MF_SLACK);
  memset(Buffer, 0, MF_BUFFER + MF_SLACK);
  Head = NewTable<int32_t>(1 << MF_HASH4_BITS);
  Head3 = new int32_t[1 << MF_HASH3_BITS];
  Head2 = new int32_t[65536];
  Configure(ChainDepth, NiceLength, GoodLength, false);
}

MatchFinder::~MatchFinder() {
  Release();
}

void MatchFinder::Configure(int chainDepth, int niceLength, int goodLength, bool binaryTree) {
  ChainDepth = std::max(chainDepth, 1);
  GoodLength = std::max(goodLength, 4);
  NiceLength = std::min(std::max(niceLength, 4), int(MF_MAX_MATCH));
  if (Buffer == nullptr) return;  // made without tables
  if (binaryTree != Tree || (Prev == nullptr && Son == nullptr)) {
    // The links of the other mode mean nothing here: start afresh.
    DeleteTable(Prev);
    DeleteTable(Son);
    Prev = Son = nullptr;
    Tree = binaryTree;
    if (Tree) {
      Son = NewTable<int32_t>(2 * size_t(MF_WINDOW));
    } else {
      Prev = NewTable<int32_t>(MF_WINDOW);
    }
    Reset();
  }
}

void MatchFinder::Reset() {
  PrimedFrom = -1;
  End = Pos = HistoryStart = 0;
  RingBase = 0;
  Slid = false;
  std::fill(Head, Head + (1 << MF_HASH4_BITS), -1);
  std::fill(Head3, Head3 + (1 << MF_HASH3_BITS), -1);
  std::fill(Head2, Head2 + 65536, -1);
  // Prev needs no clearing: a chain link is read only after its position was
  // inserted, and every insert writes its own link first.
}

void MatchFinder::Restart() {
  // Without a slide every position entered since the last Reset lies in
  // [0, End) and its bytes are still there, so its slots can be found again.
  // Beyond a quarter of the tables' size a full clear is cheaper.
  if (Slid || End > (1 << (MF_HASH4_BITS - 2))) {
    Reset();
    return;
  }
  for (int pos = 0; pos < End; pos++) {
    if (pos + 1 < End) Head2[Buffer[pos] | (Buffer[pos + 1] << 8)] = -1;
    if (pos + 2 < End) Head3[Hash3(pos)] = -1;
    if (pos + 3 < End) Head[Hash4(pos)] = -1;
  }
  End = Pos = HistoryStart = 0;
  PrimedFrom = -1;
}

uint32_t MatchFinder::Hash4(int pos) const {
  // little-endian byte order; the 32-bit product's top bits mix all four bytes
  return (Load32(Buffer + pos) * 2654435761u) >> (32 - MF_HASH4_BITS);
}

uint32_t MatchFinder::Hash3(int pos) const {
  return ((Load32(Buffer + pos) << 8) * 2654435761u) >> (32 - MF_HASH3_BITS);
}

void MatchFinder::Slide() {
  // Keep one window behind Pos; nothing older can be reached.
  const int shift = Pos - MF_WINDOW;
  if (shift <= 0) return;
  Slid = true;
  if (PrimedFrom >= 0) PrimedFrom = std::max(PrimedFrom - shift, 0);
  memmove(Buffer, Buffer + shift, size_t(End - shift));
  End -= shift;
  Pos -= shift;
  HistoryStart = std::max(HistoryStart - shift, 0);
  // The rings stay where they are: a position keeps its slot under the new
  // numbering.
  RingBase = (RingBase + shift) & MF_WINDOW_MASK;
  auto rebase = [shift](int32_t* table, size_t n) {
    for (size_t i = 0; i < n; i++) table[i] = table[i] >= shift ? table[i] - shift : -1;
  };
  rebase(Head, size_t(1) << MF_HASH4_BITS);
  if (Prev) rebase(Prev, MF_WINDOW);
  if (Son) rebase(Son, 2 * size_t(MF_WINDOW));
  rebase(Head3, size_t(1) << MF_HASH3_BITS);
  rebase(Head2, 65536);
}

size_t MatchFinder::Append(const uint8_t* data, size_t size) {
  if (PrimedFrom >= 0) EnterPrimed();
  return AppendBytes(data, size);
}

size_t MatchFinder::AppendBytes(const uint8_t* data, size_t size) {
  if (size_t(MF_BUFFER - End) < size) Slide();
  const size_t take = std::min(size, size_t(MF_BUFFER - End));
  memcpy(Buffer + End, data, take);
  End += int(take);
  return take;
}

void MatchFinder::AppendCopy(int dist, int length) {
  if (PrimedFrom >= 0) EnterPrimed();
  if (MF_BUFFER - End < length) Slide();
  for (int i = 0; i < length; i++, End++) Buffer[End] = Buffer[End - dist];
}

void MatchFinder::InsertShort(int pos) {
  if (pos + 1 < End) Head2[Buffer[pos] | (Buffer[pos + 1] << 8)] = pos;
  if (pos + 2 < End) Head3[Hash3(pos)] = pos;
}

void MatchFinder::Insert(int pos) {
  if (PrimedFrom >= 0) EnterPrimed();
  InsertShort(pos);
  if (pos + 3 < End) {
    if (Tree) {
      TreeInsert(pos, std::min(int(MF_MAX_MATCH), End - pos), MF_MAX_MATCH, nullptr, ChainDepth);
      return;
    }
    const uint32_t h = Hash4(pos);
    Prev[Slot(pos)] = Head[h];
    Head[h] = pos;
  }
}

int MatchFinder::TreeInsert(int pos, int maxLen, int best, MatchCandidate* out, int maxDepth) {
  const uint32_t h = Hash4(pos);
  int c = Head[h];
  Head[h] = pos;
  const int low = std::max(HistoryStart, pos - MF_MAX_DIST);
  const int limit = std::min(maxLen, NiceLength);
  const uint8_t* cur = Buffer + pos;
  int32_t* const node = Son + 2 * size_t(Slot(pos));
  int32_t* below = node;           // where the next node sorting below pos goes
  int32_t* above = node + 1;       // ... and above
  int lenBelow = 0, lenAbove = 0;  // prefix shared with every node on each side
  int found = 0;
  for (int depth = maxDepth;; depth--) {
    if (c < low || depth == 0) {
      *below = *above = -1;
      return found;
    }
    int32_t* const pair = Son + 2 * size_t(Slot(c));
    const uint8_t* cand = Buffer + c;
    int len = std::min(lenBelow, lenAbove);
    // Either child is the next node: asking for both now lets their misses
    // (the links and the bytes) overlap with this node's compare, which
    // otherwise waits on one miss after the other.
    const int next0 = pair[0], next1 = pair[1];
    __builtin_prefetch(Son + 2 * size_t(Slot(next0)));
    __builtin_prefetch(Son + 2 * size_t(Slot(next1)));
    __builtin_prefetch(Buffer + std::max(next0, 0) + len);
    __builtin_prefetch(Buffer + std::max(next1, 0) + len);
    len += CommonLength(cur + len, cand + len, limit - len);
    if (len > best && out != nullptr) {
      // The prefix the descent takes as matched holds while every node went
      // in with the same compare limit; one entered at a cut (a filter
      // record, an entry's end: fewer bytes to compare) and grown past later
      // can break it. So the length reported is measured from the first
      // byte: the tree may then miss a match, never report a wrong one.
      const int whole = CommonLength(cur, cand, maxLen);
      if (whole > best) {
        best = whole;
        out[found++] = {whole, pos - c};
      }
    }
    if (len == limit) {
      // As far as the tree compares, pos and c are equal: pos takes c's place.
      *below = next0;
      *above = next1;
      return found;
    }
    if (cand[len] < cur[len]) {
      *below = c;
      below = pair + 1;
      c = next1;
      lenBelow = len;
    } else {
      *above = c;
      above = pair;
      c = next0;
      lenAbove = len;
    }
  }
}

int MatchFinder::MatchLength(int pos, int dist, int maxLen) const {
  if (dist <= 0 || dist > MF_MAX_DIST || pos - dist < HistoryStart) return 0;
  maxLen = std::min(maxLen, End - pos);
  return CommonLength(Buffer + pos, Buffer + pos - dist, maxLen);
}

int MatchFinder::FindMatches(int pos, int maxLen, MatchCandidate* out) {
  if (PrimedFrom >= 0) EnterPrimed();
  maxLen = std::min(maxLen, End - pos);
  const int low = std::max(HistoryStart, pos - MF_MAX_DIST);
  const uint8_t* cur = Buffer + pos;
  int found = 0;
  int best = 1;
  if (maxLen >= 2) {
    const int c = Head2[cur[0] | (cur[1] << 8)];
    if (c >= low && pos - c <= MF_SHORT_MAX_DIST) {
      best = CommonLength(cur, Buffer + c, maxLen);
      out[found++] = {best, pos - c};
    }
  }
  if (maxLen >= 3 && best < 3) {
    const int c = Head3[Hash3(pos)];
    if (c >= low && pos - c <= MF_MATCH3_MAX_DIST) {
      const int len = CommonLength(cur, Buffer + c, maxLen);
      if (len > best) {
        best = len;
        out[found++] = {len, pos - c};
      }
    }
  }
  if (Tree) {
    InsertShort(pos);
    if (maxLen >= 4 && pos + 3 < End)
      found += TreeInsert(pos, maxLen, best, out + found, ChainDepth);
    return found;
  }
  if (maxLen >= 4) {
    const int limit = std::min(maxLen, NiceLength);
    int c = Head[Hash4(pos)];
    int depth = best >= GoodLength ? (ChainDepth + 3) / 4 : ChainDepth;
    bool cut = best >= GoodLength;
    for (; c >= low && depth > 0 && best < limit; depth--) {
      const uint8_t* cand = Buffer + c;
      // Only a candidate that agrees at the byte past the best length so far
      // can improve it.
      if (cand[best] == cur[best] && Load32(cand) == Load32(cur)) {
        const int len = CommonLength(cur, cand, maxLen);
        if (len > best) {
          best = len;
          out[found++] = {len, pos - c};
          if (!cut && best >= GoodLength) {
            cut = true;
            depth = std::min(depth, (ChainDepth + 3) / 4);
          }
        }
      }
      c = Prev[Slot(c)];
    }
  }
  Insert(pos);
  return found;
}

void MatchFinder::AppendHistory(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t taken = Append(data, size);
    for (int pos = Pos; pos < End; pos++) Insert(pos);
    Pos = End;
    data += taken;
    size -= taken;
  }
}

void MatchFinder::PrimeHistory(const uint8_t* data, size_t size) {
  if (PrimedFrom < 0) PrimedFrom = Pos;
  while (size > 0) {
    const size_t taken = AppendBytes(data, size);
    Pos = End;
    data += taken;
    size -= taken;
  }
}

void MatchFinder::EnterPrimed() {
  const int from = PrimedFrom;
  PrimedFrom = -1;
  if (!Tree) {
    for (int pos = from; pos < Pos; pos++) Insert(pos);
    return;
  }
  // A descent waits on one cache miss after another (a node's links, then
  // its bytes), but the descents of positions in different buckets touch
  // disjoint nodes: a group of them steps in turn, so that their misses
  // overlap, and the tree ends exactly as entered one by one. A position
  // whose bucket is already in the group waits for the group to end.
  PrimeLane lanes[MF_PRIME_LANES];
  int n = 0;
  for (int pos = from; pos < Pos; pos++) {
    InsertShort(pos);
    if (pos + 3 >= End) continue;
    const uint32_t h = Hash4(pos);
    for (int i = 0; i < n; i++) {
      if (lanes[i].Hash == h) {
        RunLanes(lanes, n);
        n = 0;
        break;
      }
    }
    // Far history: its node goes in as the new root above a few levels of
    // the old tree, the rest of which drops out. By measurement (vokpack
    // -m5 on 24 MB of the text and binaries corpora, tree steps counted):
    // a tenth fewer tree steps for a few hundredths of a percent in size.
    StartLane(lanes[n++], pos, h, Pos - pos > MF_PRIME_FULL ? MF_PRIME_FAR_DEPTH : ChainDepth);
    if (n == MF_PRIME_LANES) {
      RunLanes(lanes, n);
      n = 0;
    }
  }
  RunLanes(lanes, n);
}

void MatchFinder::StartLane(PrimeLane& lane, int pos, uint32_t hash, int maxDepth) {
  // As TreeInsert begins, with no matches to report.
  lane.Cand = Head[hash];
  Head[hash] = pos;
  lane.Hash = hash;
  lane.Low = std::max(HistoryStart, pos - MF_MAX_DIST);
  lane.Limit = std::min(std::min(int(MF_MAX_MATCH), End - pos), NiceLength);
  lane.Depth = maxDepth;
  lane.LenBelow = lane.LenAbove = 0;
  lane.Below = Son + 2 * size_t(Slot(pos));
  lane.Above = lane.Below + 1;
  lane.Cur = Buffer + pos;
  __builtin_prefetch(Son + 2 * size_t(Slot(std::max(lane.Cand, 0))));
  __builtin_prefetch(Buffer + std::max(lane.Cand, 0));
}

inline bool MatchFinder::StepLane(PrimeLane& lane) {
  // One step of TreeInsert's loop.
  const int c = lane.Cand;
  if (c < lane.Low || lane.Depth == 0) {
    *lane.Below = *lane.Above = -1;
    return false;
  }
  int32_t* const pair = Son + 2 * size_t(Slot(c));
  const uint8_t* cand = Buffer + c;
  int len = std::min(lane.LenBelow, lane.LenAbove);
  const int next0 = pair[0], next1 = pair[1];
  __builtin_prefetch(Son + 2 * size_t(Slot(next0)));
  __builtin_prefetch(Son + 2 * size_t(Slot(next1)));
  __builtin_prefetch(Buffer + std::max(next0, 0) + len);
  __builtin_prefetch(Buffer + std::max(next1, 0) + len);
  len += CommonLength(lane.Cur + len, cand + len, lane.Limit - len);
  if (len == lane.Limit) {
    *lane.Below = next0;
    *lane.Above = next1;
    return false;
  }
  if (cand[len] < lane.Cur[len]) {
    *lane.Below = c;
    lane.Below = pair + 1;
    lane.Cand = next1;
    lane.LenBelow = len;
  } else {
    *lane.Above = c;
    lane.Above = pair;
    lane.Cand = next0;
    lane.LenAbove = len;
  }
  lane.Depth--;
  return true;
}

void MatchFinder::RunLanes(PrimeLane* lanes, int count) {
  unsigned active = (1u << count) - 1;
  while (active != 0)
    for (int i = 0; i < count; i++)
      if ((active >> i & 1) && !StepLane(lanes[i])) active &= ~(1u << i);
}

void MatchFinder::Release() {
  DeleteTable(Buffer);
  DeleteTable(Head);
  DeleteTable(Prev);
  DeleteTable(Son);
  delete[] Head3;
  delete[] Head2;
  Buffer = nullptr;
  Head = Prev = Son = Head3 = Head2 = nullptr;
}
