// MatchFinder::Restart: whatever was entered before (a short history cleared
// slot by slot, a long one or one that slid cleared whole), the finder then
// reports exactly the candidates of a new one on the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pack/match_finder.h"
#include "support/sample_data.h"

namespace {

// Text-like bytes: few distinct words, so chains and trees fill up.
const char* const VOCABULARY[] = {"alpha ", "beta ", "gamma ", "delta\n", "ab", "ba", "x"};

std::vector<uint8_t> Words(size_t size, unsigned seed) {
  return voktest::Words(size, seed, VOCABULARY);
}

// Every candidate at every position of `data` fed to `mf` as one entry.
std::vector<int> Candidates(MatchFinder& mf, const std::vector<uint8_t>& data) {
  std::vector<int> seen;
  size_t at = 0;
  MatchCandidate c[MF_MAX_CANDIDATES];
  while (at < data.size()) {
    at += mf.Append(data.data() + at, data.size() - at);
    for (; mf.Pos < mf.End; mf.Pos++) {
      const int n = mf.FindMatches(mf.Pos, std::min(int(MF_MAX_MATCH), mf.End - mf.Pos), c);
      seen.push_back(-1);
      for (int k = 0; k < n; k++) {
        seen.push_back(c[k].Length);
        seen.push_back(c[k].Dist);
      }
    }
  }
  return seen;
}

TEST(LzMatchFinder, RestartLeavesTheStateOfANewFinder) {
  struct Case {
    const char* label;
    bool tree;
    size_t before;  // bytes entered before the restart
  };
  const Case cases[] = {
      {"chains, nothing before", false, 0},
      {"chains, short history", false, 3000},
      {"chains, long history", false, 300000},
      {"chains, slid", false, size_t(MF_BUFFER) + 100000},
      {"tree, short history", true, 3000},
      {"tree, long history", true, 300000},
  };
  const std::vector<uint8_t> next = Words(20000, 2);
  MatchFinder fresh;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh.Configure(16, 96, 48, c.tree);
    fresh.Reset();
    const std::vector<int> want = Candidates(fresh, next);
    MatchFinder used;
    used.Configure(16, 96, 48, c.tree);
    // The next entry's own bytes among the history: stale positions would
    // show up as matches to them.
    std::vector<uint8_t> before = Words(c.before, 1);
    if (before.size() > next.size()) std::copy(next.begin(), next.end(), before.begin() + 100);
    Candidates(used, before);
    used.Restart();
    EXPECT_EQ(used.End, 0);
    EXPECT_TRUE(Candidates(used, next) == want);
  }
}

}  // namespace
