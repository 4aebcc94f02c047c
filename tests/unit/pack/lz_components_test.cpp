// The encoder's parts on their own: the bit writer, the length-limited
// Huffman builder and its canonical codes (checked against the module's
// HuffmanTable), and the match finder (every reported match is checked
// against the data).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "decode/huffman_table.h"
#include "pack/bit_output.h"
#include "pack/huffman_builder.h"
#include "pack/match_finder.h"

namespace {

TEST(LzBitOutput, FieldsGoOutMostSignificantBitFirst) {
  struct Field {
    uint32_t Value;
    int Bits;
  };
  struct Case {
    std::vector<Field> Fields;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<Case> cases = {
      {{{1, 1}}, {0x80}},
      {{{0, 1}, {1, 1}, {0x3F, 6}}, {0x7F}},
      {{{0xABC, 12}, {0x5, 4}}, {0xAB, 0xC5}},
      {{{0x12345678, 32}}, {0x12, 0x34, 0x56, 0x78}},
      {{{1, 3}, {0xFFFFFFFF, 32}, {0, 5}}, {0x3F, 0xFF, 0xFF, 0xFF, 0xE0}},
      {{{0x7, 3}, {0, 0}, {0xFFFF0, 4}}, {0xE0}},  // only the low bits of a value count
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    BitOutput bits(&out);
    uint64_t total = 0;
    for (const Field& f : c.Fields) {
      bits.Put(f.Value, f.Bits);
      total += uint64_t(f.Bits);
    }
    EXPECT_EQ(bits.BitCount(), total);
    bits.AlignToByte();
    EXPECT_TRUE(bits.Aligned());
    EXPECT_EQ(out, c.Bytes);
  }
}

// Cost of an optimal (unlimited) prefix code, the sum of the merged weights,
// and the depth of that tree when ties merge the shallower nodes first.
uint64_t OptimalCost(const std::vector<uint32_t>& counts, int* depth) {
  typedef std::pair<uint64_t, int> Node;  // weight, height
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
  for (uint32_t c : counts)
    if (c) q.push({c, 0});
  *depth = 1;
  if (q.size() == 1) return q.top().first;
  uint64_t cost = 0;
  while (q.size() > 1) {
    const Node a = q.top();
    q.pop();
    const Node b = q.top();
    q.pop();
    cost += a.first + b.first;
    q.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  *depth = q.top().second;
  return cost;
}

std::vector<std::vector<uint32_t>> CountSets() {
  std::vector<std::vector<uint32_t>> sets = {
      {0, 0, 0},
      {0, 5, 0},
      {1, 1},
      {3, 1, 1, 0, 7},
  };
  std::vector<uint32_t> fib(40);  // Fibonacci counts force a deep tree
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
  sets.push_back(fib);
  std::vector<uint32_t> powers;
  for (int i = 0; i < 30; i++) powers.push_back(1u << i);
  sets.push_back(powers);
  std::mt19937 rng(1);
  for (int k = 0; k < 40; k++) {
    std::vector<uint32_t> v(k % 2 ? 299 : 20);
    for (auto& c : v)
      c = unsigned(rng() % 4 == 0 ? 0 : (rng() % 3 == 0 ? rng() % 1000000 : rng() % 20));
    sets.push_back(v);
  }
  return sets;
}

TEST(LzHuffmanBuilder, LengthsFormALimitedCompletePrefixCode) {
  for (const auto& counts : CountSets()) {
    for (int limit : {15, 7}) {
      int used = 0;
      for (uint32_t c : counts) used += c != 0;
      if (used > (1 << limit)) continue;
      std::vector<uint8_t> len(counts.size());
      BuildLimitedLengths(counts.data(), int(counts.size()), limit, len.data());
      double kraft = 0;
      uint64_t cost = 0;
      int maxLen = 0;
      for (size_t i = 0; i < counts.size(); i++) {
        EXPECT_EQ(len[i] == 0, counts[i] == 0) << "symbol " << i;
        if (len[i]) kraft += 1.0 / double(1u << len[i]);
        cost += uint64_t(counts[i]) * len[i];
        maxLen = std::max(maxLen, int(len[i]));
      }
      EXPECT_LE(maxLen, limit);
      if (used == 1) {
        EXPECT_EQ(maxLen, 1);
      }
      if (used >= 2) {
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        // Where an optimal code fits the limit the result is optimal; where
        // the format's limit of 15 cuts it, the result costs at most a
        // fraction more.
        int depth = 0;
        const uint64_t optimal = OptimalCost(counts, &depth);
        if (depth <= limit) {
          EXPECT_EQ(cost, optimal);
        } else if (limit == 15) {
          EXPECT_LE(double(cost), double(optimal) * 1.01);
        }
      }
    }
  }
}

TEST(LzHuffmanBuilder, CanonicalCodesDecodeThroughTheModulesTable) {
  for (const auto& counts : CountSets()) {
    const int n = int(std::min<size_t>(counts.size(), HUFF_MAX_SYMBOLS));
    std::vector<uint8_t> len(static_cast<size_t>(n));
    BuildLimitedLengths(counts.data(), n, 15, len.data());
    std::vector<uint16_t> codes(static_cast<size_t>(n));
    BuildCanonicalCodes(len.data(), n, codes.data());
    HuffmanTable table;
    table.Build(len.data(), n);
    std::mt19937 rng(2);
    for (int s = 0; s < n; s++) {
      if (!len[size_t(s)]) continue;
      // The code left-aligned in 16 bits, followed by arbitrary bits.
      const unsigned tail = unsigned(rng()) & ((1u << (16 - len[size_t(s)])) - 1);
      const unsigned peek = (unsigned(codes[size_t(s)]) << (16 - len[size_t(s)])) | tail;
      int got = 0;
      EXPECT_EQ(table.DecodePeek(peek, &got), s);
      EXPECT_EQ(got, len[size_t(s)]);
    }
  }
}

std::vector<uint8_t> TestData(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < 300000) {
    if (rng() % 3 == 0 && v.size() > 1000) {
      const size_t from = v.size() - 1 - rng() % std::min<size_t>(v.size() - 1, 200000);
      const size_t n = 2 + rng() % 300;
      for (size_t k = 0; k < n; k++) v.push_back(v[from + k]);
    } else {
      v.push_back(uint8_t(rng() % 8));
    }
  }
  return v;
}

TEST(LzMatchFinder, ReportedMatchesAreRealAndGrowInLength) {
  for (int depth : {1, 8, 200}) {
    const auto data = TestData(uint32_t(depth));
    MatchFinder mf;
    mf.Configure(depth, MF_MAX_MATCH);
    ASSERT_EQ(mf.Append(data.data(), data.size()), data.size());
    int reported = 0;
    for (int pos = 0; pos < mf.End; pos++) {
      MatchCandidate c[MF_MAX_CANDIDATES];
      const int maxLen = std::min(int(MF_MAX_MATCH), mf.End - pos);
      const int n = mf.FindMatches(pos, maxLen, c);
      for (int k = 0; k < n; k++) {
        ASSERT_GE(c[k].Dist, 1);
        ASSERT_LE(c[k].Dist, pos);
        ASSERT_GE(c[k].Length, 2);
        ASSERT_LE(c[k].Length, maxLen);
        if (c[k].Length == 2) {
          EXPECT_LE(c[k].Dist, MF_SHORT_MAX_DIST);
        }
        if (k > 0) {
          EXPECT_GT(c[k].Length, c[k - 1].Length);
        }
        // The bytes agree over the length and the match is maximal.
        ASSERT_TRUE(std::equal(data.begin() + pos, data.begin() + pos + c[k].Length,
                               data.begin() + pos - c[k].Dist));
        if (c[k].Length < maxLen) {
          EXPECT_NE(data[size_t(pos + c[k].Length)], data[size_t(pos + c[k].Length - c[k].Dist)]);
        }
        EXPECT_EQ(mf.MatchLength(pos, c[k].Dist, maxLen), c[k].Length);
        reported++;
      }
    }
    EXPECT_GT(reported, 10000);
  }
}

TEST(LzMatchFinder, DeepSearchFindsTheLongestAndStopsAtHistory) {
  // A unique 40-byte string planted far back, with many shorter decoys that
  // share its first 6 bytes in between.
  std::vector<uint8_t> data(200000, 0);
  std::mt19937 rng(3);
  for (auto& b : data) b = uint8_t(rng());
  const uint8_t key[40] = {9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  11, 12, 13, 14,
                           15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                           29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
  std::copy(key, key + 40, data.begin() + 1000);
  for (int k = 0; k < 100; k++) std::copy(key, key + 6, data.begin() + 5000 + 1000 * k);
  std::copy(key, key + 40, data.begin() + 150000);
  MatchFinder mf;
  mf.Configure(1000, MF_MAX_MATCH);
  mf.Append(data.data(), data.size());
  MatchCandidate c[MF_MAX_CANDIDATES];
  int n = 0;
  for (int pos = 0; pos <= 150000; pos++) n = mf.FindMatches(pos, MF_MAX_MATCH, c);
  ASSERT_GT(n, 0);
  EXPECT_GE(c[n - 1].Length, 40);
  EXPECT_EQ(c[n - 1].Dist, 149000);

  // After StartHistory nothing before the new start is reported.
  MatchFinder fresh;
  fresh.Append(data.data(), 100000);
  for (int pos = 0; pos < 100000; pos++) fresh.Insert(pos);
  fresh.Pos = 100000;
  fresh.StartHistory();
  fresh.Append(data.data(), 2000);
  for (int pos = 100000; pos < fresh.End; pos++) {
    n = fresh.FindMatches(pos, std::min(int(MF_MAX_MATCH), fresh.End - pos), c);
    for (int k = 0; k < n; k++) EXPECT_LE(c[k].Dist, pos - 100000);
    EXPECT_EQ(fresh.MatchLength(pos, pos - 100000 + 1, 10), 0);
  }
}

TEST(LzMatchFinder, SlidingKeepsAWindowOfHistory) {
  // 20 MiB through the buffer in pieces: after each slide, a match to data a
  // window minus one back is still found at its full length.
  MatchFinder mf;
  mf.Configure(4, MF_MAX_MATCH);
  std::mt19937 rng(4);
  std::vector<uint8_t> piece(1 << 20);
  std::vector<uint8_t> all;
  for (int round = 0; round < 20; round++) {
    for (auto& b : piece) b = uint8_t(rng());
    if (all.size() >= size_t(MF_MAX_DIST))
      std::copy(all.end() - MF_MAX_DIST, all.end() - MF_MAX_DIST + 64, piece.begin());
    size_t at = 0;
    while (at < piece.size()) {
      const size_t taken = mf.Append(piece.data() + at, piece.size() - at);
      ASSERT_GT(taken, 0u);
      at += taken;
      for (; mf.Pos < mf.End; mf.Pos++) mf.Insert(mf.Pos);
    }
    const size_t start = all.size();
    all.insert(all.end(), piece.begin(), piece.end());
    if (start >= size_t(MF_MAX_DIST)) {
      const int pos = mf.End - int(piece.size());
      EXPECT_GE(mf.MatchLength(pos, MF_MAX_DIST, MF_MAX_MATCH), 64) << "round " << round;
      EXPECT_EQ(mf.MatchLength(pos, MF_MAX_DIST + 1, MF_MAX_MATCH), 0);
    }
  }
}

}  // namespace
