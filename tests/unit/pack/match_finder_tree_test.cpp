// The binary-tree match finder of the shortest-path levels: every candidate
// it reports is a real match of exactly its length, in order of increasing
// length, within the window and the history; where the data repeats it finds
// the longest match a full scan finds (its depth is ample for these inputs),
// across slides of the buffer and after a new history start, as the chains
// of the other levels do.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "pack/match_finder.h"

namespace {

// Words from a small vocabulary with runs and repeats of every length.
std::vector<uint8_t> Data(size_t n, uint32_t seed) {
  static const char* const words[] = {"tree ",  "node ",    "child ", "below ",  "above ",
                                      "root\n", "aaaaaaaa", "the ",   "window ", "x"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    if (rng() % 50 == 0 && v.size() > 1000) {
      // An older stretch again, up to 300 bytes: matches longer than any symbol.
      const size_t from = rng() % (v.size() - 600);
      const size_t len = 1 + rng() % 300;
      for (size_t i = 0; i < len; i++) v.push_back(v[from + i]);
    } else {
      const char* w = words[rng() % 10];
      v.insert(v.end(), w, w + strlen(w));
    }
  }
  v.resize(n);
  return v;
}

int Common(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

// Feeds `data` and checks every position's candidates; every `scanEvery`th
// position is also compared with a full scan of the reachable history.
void CheckAll(MatchFinder& mf, const std::vector<uint8_t>& data, int scanEvery) {
  MatchCandidate cands[MF_MAX_CANDIDATES];
  size_t fed = 0;
  while (fed < data.size() || mf.Pos < mf.End) {
    if (fed < data.size() && mf.End - mf.Pos < 2 * MF_MAX_MATCH)
      fed += mf.Append(data.data() + fed, std::min(data.size() - fed, size_t(1) << 16));
    const int pos = mf.Pos;
    const int maxLen = std::min(int(MF_MAX_MATCH), mf.End - pos);
    const uint8_t* buf = mf.Data();
    const int low = std::max(mf.HistoryStart, pos - MF_MAX_DIST);
    const int n = mf.FindMatches(pos, maxLen, cands);
    int last = 1;
    for (int k = 0; k < n; k++) {
      ASSERT_GT(cands[k].Length, last) << "at " << pos;
      ASSERT_GE(cands[k].Dist, 1);
      ASSERT_GE(pos - cands[k].Dist, low) << "at " << pos;
      ASSERT_EQ(Common(buf + pos, buf + pos - cands[k].Dist, maxLen), cands[k].Length)
          << "at " << pos << " dist " << cands[k].Dist;
      last = cands[k].Length;
    }
    if (scanEvery > 0 && pos % scanEvery == 0 && maxLen >= 4) {
      int longest = 0;
      for (int c = low; c < pos; c++)
        longest = std::max(longest, Common(buf + pos, buf + c, maxLen));
      if (longest >= 4) {
        EXPECT_EQ(n > 0 ? cands[n - 1].Length : 0, longest) << "at " << pos;
      }
    }
    mf.Pos++;
  }
}

TEST(MatchFinderTree, CandidatesAreRealAndTheLongestIsFound) {
  MatchFinder mf;
  mf.Configure(256, MF_MAX_MATCH, MF_MAX_MATCH, true);
  CheckAll(mf, Data(300000, 5), 997);
}

// Random bytes in periods of 64 KiB, each opening with a stretch of 300
// bytes that starts with "MARK"; from the 49th period on each also holds a
// copy of the stretch 48 periods (3 MiB) back. Longer than the buffer holds,
// so the window slides (by amounts that are not multiples of the window)
// and every stored position is renumbered; reaching a stretch from its copy
// takes the links past the 95 newer ones (stretches and copies), for many
// copies across a slide: the links must survive it, in tree and chain mode.
TEST(MatchFinderTree, SlidesKeepTheLinksSound) {
  std::mt19937 rng(9);
  std::vector<uint8_t> data;
  std::vector<int> copies;
  const size_t period = 65536, back = 48 * period;
  while (data.size() < 9 * size_t(MF_WINDOW) / 4) {
    const size_t start = data.size();
    data.insert(data.end(), {'M', 'A', 'R', 'K'});
    while (data.size() < start + 300) data.push_back(uint8_t(rng()));
    while (data.size() < start + 1000) data.push_back(uint8_t(rng()));
    if (start >= back) {
      copies.push_back(int(data.size()));
      for (int i = 0; i < 300; i++) data.push_back(data[start - back + size_t(i)]);
    }
    while (data.size() < start + period) data.push_back(uint8_t(rng()));
  }
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "tree" : "chains");
    MatchFinder mf;
    mf.Configure(256, MF_MAX_MATCH, MF_MAX_MATCH, tree);
    MatchCandidate cands[MF_MAX_CANDIDATES];
    size_t fed = 0, next = 0;
    int64_t slid = 0;  // bytes dropped off the front so far
    int found = 0;
    while (fed < data.size() || mf.Pos < mf.End) {
      if (fed < data.size() && mf.End - mf.Pos < 2 * MF_MAX_MATCH) {
        const int before = mf.Pos;
        fed += mf.Append(data.data() + fed, std::min(data.size() - fed, size_t(100003)));
        slid += before - mf.Pos;
      }
      const int pos = mf.Pos;
      if (next < copies.size() && pos + slid == copies[next]) {
        next++;
        const int n = mf.FindMatches(pos, std::min(int(MF_MAX_MATCH), mf.End - pos), cands);
        if (n > 0 && cands[n - 1].Length == MF_MAX_MATCH && cands[n - 1].Dist == int(back + 1000))
          found++;
      } else {
        mf.Insert(pos);
      }
      mf.Pos++;
    }
    EXPECT_GT(slid, 0);
    EXPECT_EQ(found, int(copies.size()));
  }
}

TEST(MatchFinderTree, NewHistoryStartIsKept) {
  MatchFinder mf;
  mf.Configure(256, MF_MAX_MATCH, MF_MAX_MATCH, true);
  CheckAll(mf, Data(100000, 9), 0);
  mf.StartHistory();
  CheckAll(mf, Data(100000, 9), 997);
}

// Bytes with few repeated 4-byte hashes close together: random bytes with
// copies of earlier stretches, so that the tree still has matches to find.
std::vector<uint8_t> SparseData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    if (rng() % 20 == 0 && v.size() > 1000) {
      const size_t from = rng() % (v.size() - 600);
      const size_t len = 4 + rng() % 120;
      for (size_t i = 0; i < len; i++) v.push_back(v[from + i]);
    } else {
      v.push_back(uint8_t(rng()));
    }
  }
  v.resize(n);
  return v;
}

// History given through PrimeHistory, in pieces, is entered before the
// next bytes are searched: within MF_PRIME_FULL of its end exactly as
// AppendHistory enters it in one piece, position by position (the same
// candidates at every later position), so neither the pieces it comes in
// nor the descents the priming interleaves matter. The word data puts
// positions of one bucket close together, the sparse data nearly never.
TEST(MatchFinderTree, PrimedHistoryIsEnteredBeforeTheSearch) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "words");
    const std::vector<uint8_t> history = sparse ? SparseData(300000, 11) : Data(300000, 11);
    const std::vector<uint8_t> next = sparse ? SparseData(50000, 12) : Data(50000, 12);
    MatchFinder primed, appended;
    for (MatchFinder* mf : {&primed, &appended}) mf->Configure(48, 96, 48, true);
    for (size_t at = 0; at < history.size(); at += 70001)
      primed.PrimeHistory(history.data() + at, std::min(history.size() - at, size_t(70001)));
    appended.AppendHistory(history.data(), history.size());
    ASSERT_EQ(primed.Pos, appended.Pos);
    ASSERT_EQ(primed.Append(next.data(), next.size()), next.size());
    ASSERT_EQ(appended.Append(next.data(), next.size()), next.size());
    MatchCandidate a[MF_MAX_CANDIDATES], b[MF_MAX_CANDIDATES];
    int matched = 0;
    for (int pos = primed.Pos; pos < primed.End; pos++) {
      const int maxLen = std::min(int(MF_MAX_MATCH), primed.End - pos);
      const int n = primed.FindMatches(pos, maxLen, a);
      ASSERT_EQ(n, appended.FindMatches(pos, maxLen, b)) << "at " << pos;
      for (int k = 0; k < n; k++) {
        ASSERT_EQ(a[k].Length, b[k].Length) << "at " << pos;
        ASSERT_EQ(a[k].Dist, b[k].Dist) << "at " << pos;
      }
      matched += n > 0 && a[n - 1].Length >= 8;
    }
    EXPECT_GT(matched, 1000);
  }
}

// A history longer than the buffer, primed in pieces (so the buffer slides
// before anything is entered), with marked stretches far back (beyond
// MF_PRIME_FULL), near the end and in between; the bytes after it repeat
// each: every one is found whole at its distance.
TEST(MatchFinderTree, PrimedHistoryFarAndNearIsFound) {
  std::mt19937 rng(21);
  std::vector<uint8_t> history(size_t(MF_BUFFER) + (size_t(1) << 20));
  for (uint8_t& b : history) b = uint8_t(rng());
  // Offsets from the history's end; the window reaches MF_MAX_DIST back.
  const int backs[] = {MF_MAX_DIST - 5000, MF_PRIME_FULL + 100000, MF_PRIME_FULL - 1000, 70000,
                       3000};
  std::vector<uint8_t> next;
  for (const int back : backs) {
    uint8_t* mark = history.data() + history.size() - size_t(back);
    memcpy(mark, "MARK", 4);
    next.insert(next.end(), mark, mark + 300);
  }
  MatchFinder mf;
  mf.Configure(48, 96, 48, true);
  for (size_t at = 0; at < history.size(); at += 1000003)
    mf.PrimeHistory(history.data() + at, std::min(history.size() - at, size_t(1000003)));
  const int start = mf.Pos;
  ASSERT_EQ(mf.Append(next.data(), next.size()), next.size());
  MatchCandidate cands[MF_MAX_CANDIDATES];
  for (size_t i = 0; i < sizeof backs / sizeof backs[0]; i++) {
    SCOPED_TRACE(backs[i]);
    const int pos = start + int(i) * 300;
    // Positions before `pos` are entered too, as the parser enters them.
    for (int p = i == 0 ? start : pos - 299; p < pos; p++) mf.Insert(p);
    const int n = mf.FindMatches(pos, 259, cands);
    ASSERT_GT(n, 0);
    EXPECT_EQ(cands[n - 1].Length, 259);
    EXPECT_EQ(cands[n - 1].Dist, backs[i] + int(i) * 300);
  }
}

}  // namespace
