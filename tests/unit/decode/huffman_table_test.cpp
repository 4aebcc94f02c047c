// HuffmanTable: the lookup decode against the plain threshold decision.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "decode/huffman_table.h"

namespace {

// The threshold decision written out plainly, from the code lengths alone.
struct ReferenceCode {
  // Lengths must lie in 0 to 15, as they index the 16-entry arrays; 0 marks an absent symbol.
  // Lengths {2, 1, 3, 3} give limits 0x8000, 0xC000 and 0xFFFF for 1 to 3 bits, starts 0, 1 and 2,
  // and the symbol order 1, 0, 2, 3.
  explicit ReferenceCode(const std::vector<uint8_t>& lengths) : count(int(lengths.size())) {
    int lenCount[16] = {};
    for (uint8_t l : lengths) lenCount[l]++;
    // Absent symbols take no code; counting them would shift start[1] and every later start.
    lenCount[0] = 0;
    int next[16] = {};
    int n = 0;
    for (int len = 1; len <= 15; len++) {
      // n becomes the first code left over at len + 1 bits, and the factor below left-aligns it to
      // 16 bits. A complete code reaches 0x10000, which is held at 0xFFFF.
      n = 2 * (n + lenCount[len]);
      limit[len] = n * (1 << (15 - len)) > 0xFFFF ? 0xFFFF : n * (1 << (15 - len));
      start[len] = start[len - 1] + lenCount[len - 1];
      next[len] = start[len];
    }
    symbols.assign(lengths.size(), 0);
    for (int i = 0; i < count; i++)
      if (lengths[i] != 0) symbols[next[lengths[i]]++] = i;
  }

  int Decode(unsigned peek, int* bits) const {
    // Dropping the lowest bit keeps v below a limit held at 0xFFFF; otherwise peek 0xFFFF would
    // pass every limit and take 15 bits.
    const int v = int(peek & 0xFFFE);
    int len = 15;
    for (int l = 1; l <= 14; l++) {
      if (v < limit[l]) {
        len = l;
        break;
      }
    }
    *bits = len;
    // The search stopped at the first limit above v, so the difference is not negative. For
    // lengths {2, 1, 3, 3}, peek 0xE000 has len 3 and gives 2 + (0x2000 >> 13) = 3.
    int n = start[len] + ((v - limit[len - 1]) >> (16 - len));
    // An incomplete code can index past the list. The fallback is the first symbol in code order,
    // not always symbol 0: with lengths {0, 0, 15}, peek 6 gives index 3 and so symbol 2.
    if (n >= count) n = 0;
    return symbols[n];
  }

  int count;
  int limit[16] = {};
  int start[16] = {};
  std::vector<int> symbols;
};

// Every 16-bit peek decodes to the reference's symbol and length.
void ExpectSameAsReference(const std::vector<uint8_t>& lengths, const char* what) {
  HuffmanTable table;
  table.Build(lengths.data(), int(lengths.size()));
  const ReferenceCode ref(lengths);
  for (int l = 0; l <= 15; l++) {
    // A failed ASSERT leaves only this function, so the caller still goes on to its next length
    // set.
    ASSERT_EQ(table.Limit[l], ref.limit[l]) << what << " limit " << l;
    ASSERT_EQ(table.Start[l], ref.start[l]) << what << " start " << l;
  }
  for (unsigned peek = 0; peek < 0x10000; peek++) {
    int bits = 0, refBits = 0;
    const int symbol = table.DecodePeek(peek, &bits);
    const int refSymbol = ref.Decode(peek, &refBits);
    ASSERT_EQ(symbol, refSymbol) << what << " peek " << peek;
    ASSERT_EQ(bits, refBits) << what << " peek " << peek;
  }
}

// Lengths of a complete code: split the code space at random.
std::vector<uint8_t> CompleteLengths(std::mt19937& rng, int count, int used) {
  // `used` must be 2 to count: a lone leaf would keep depth 0, meaning absent, and more leaves
  // than symbols would overrun `order`.
  std::vector<uint8_t> lengths(count, 0);
  std::vector<int> leaves = {0};  // depths of the current leaves
  while (int(leaves.size()) < used) {
    const size_t pick = rng() % leaves.size();
    if (leaves[pick] >= 15) continue;
    // Replacing a leaf of depth d by two of d + 1 fills the same code space, so the code stays
    // complete.
    const int depth = leaves[pick] + 1;
    leaves[pick] = depth;
    leaves.push_back(depth);
  }
  std::vector<int> order(count);
  for (int i = 0; i < count; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < leaves.size(); i++) lengths[order[i]] = uint8_t(leaves[i]);
  return lengths;
}

TEST(HuffmanTable, MatchesThresholdDecisionOnRandomLengthSets) {
  std::mt19937 rng(20261223);
  const int alphabets[] = {299, 60, 17, 28, 20};
  // 5 and 4 share no factor, so 60 rounds pair each alphabet size with each kind of set three
  // times.
  for (int round = 0; round < 60; round++) {
    const int count = alphabets[round % 5];
    std::vector<uint8_t> lengths(count);
    switch (round % 4) {
      case 0:  // any lengths: incomplete and oversubscribed codes
        for (auto& l : lengths) l = uint8_t(rng() % 16);
        break;
      case 1:  // sparse: most symbols absent, long codes
        for (auto& l : lengths) l = rng() % 4 == 0 ? uint8_t(10 + rng() % 6) : 0;
        break;
      case 2:  // complete codes
        lengths = CompleteLengths(rng, count, 2 + int(rng() % (count - 1)));
        break;
      default:  // complete, then one length changed
        lengths = CompleteLengths(rng, count, 2 + int(rng() % (count - 1)));
        lengths[rng() % count] = uint8_t(rng() % 16);
        break;
    }
    ExpectSameAsReference(lengths, "random");
  }
}

TEST(HuffmanTable, MatchesThresholdDecisionOnEdgeSets) {
  struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
  };
  std::vector<Case> cases = {
      {"all zero", std::vector<uint8_t>(299, 0)},
      {"one symbol of length 1", {0, 1, 0}},
      {"one symbol of length 15", {0, 0, 15}},
      {"all length 15", std::vector<uint8_t>(299, 15)},
      {"all length 1 (oversubscribed)", std::vector<uint8_t>(20, 1)},
      {"exactly the lookup width", std::vector<uint8_t>(299, HUFF_LOOKUP_BITS)},
      {"one past the lookup width", std::vector<uint8_t>(299, HUFF_LOOKUP_BITS + 1)},
  };
  // A complete code with lengths 1..15 and two of 15.
  std::vector<uint8_t> deep(17, 0);
  for (int i = 0; i < 15; i++) deep[i] = uint8_t(i + 1);
  // The second 15-bit code closes the last gap in the code space; symbol 16 stays absent.
  deep[15] = 15;
  cases.push_back({"deep chain", deep});
  for (const auto& c : cases) ExpectSameAsReference(c.lengths, c.name);
}

// With info, an entry's length counts the symbol's extra bits and ExtraOf
// reads them from the bits behind the code; over every 16-bit start of the
// coming bits, on a code whose lengths reach past the lookup (DecodeLong).
TEST(HuffmanTable, InfoCountsExtraBitsIntoTheLength) {
  std::vector<uint8_t> lengths(17, 0);
  for (int i = 0; i < 15; i++) lengths[size_t(i)] = uint8_t(i + 1);
  lengths[15] = 15;
  uint16_t info[17];
  for (int sym = 0; sym < 17; sym++) info[sym] = uint16_t(((100 + sym) << 5) | (sym % 7) * 2);
  HuffmanTable table;
  table.Build(lengths.data(), 17, info);
  const ReferenceCode ref(lengths);
  std::mt19937_64 rng(5);
  for (unsigned peek = 0; peek < 0x10000; peek++) {
    const uint64_t bits = (uint64_t(peek) << 48) | (rng() >> 16);
    int codeLength = 0;
    const int symbol = ref.Decode(peek, &codeLength);
    const int extra = info[symbol] & 31;
    const uint32_t entry = table.EntryFor64(bits);
    ASSERT_EQ(int((entry >> HUFF_SYMBOL_SHIFT) & HUFF_SYMBOL_MASK), symbol) << peek;
    ASSERT_EQ(int(entry & HUFF_SHIFT_MASK), codeLength + extra) << peek;
    ASSERT_EQ(entry >> 16, info[symbol]) << peek;
    const uint32_t want = extra == 0 ? 0 : uint32_t((bits << codeLength) >> (64 - extra));
    ASSERT_EQ(HuffmanTable::ExtraOf(bits, entry), want) << peek;
    ASSERT_EQ(table.EntryFor(peek), entry) << peek;
  }
}

TEST(HuffmanTable, DecodesTheDocumentedSmallCode) {
  // Lengths {2, 1, 3, 3}: 0 -> 1, 10 -> 0, 110 -> 2, 111 -> 3.
  const uint8_t lengths[] = {2, 1, 3, 3};
  HuffmanTable table;
  table.Build(lengths, 4);
  struct Case {
    unsigned peek;
    int symbol;
    int bits;
  };
  // Each pair holds the first and last peek of one code's range.
  const Case cases[] = {
      {0x0000, 1, 1}, {0x7FFF, 1, 1}, {0x8000, 0, 2}, {0xBFFF, 0, 2},
      {0xC000, 2, 3}, {0xDFFF, 2, 3}, {0xE000, 3, 3}, {0xFFFF, 3, 3},  // all bits set
  };
  for (const auto& c : cases) {
    int bits = 0;
    EXPECT_EQ(table.DecodePeek(c.peek, &bits), c.symbol) << c.peek;
    EXPECT_EQ(bits, c.bits) << c.peek;
  }
}

TEST(HuffmanTable, AllZeroLengthsGiveSymbolZeroAndFifteenBits) {
  const std::vector<uint8_t> lengths(60, 0);
  HuffmanTable table;
  table.Build(lengths.data(), 60);
  BitReader in;
  // With every limit 0 the search falls through to 15 bits, and the index from 0xA5A5, 21202, is
  // past the 60 symbols.
  memset(in.Buffer, 0xA5, 64);
  EXPECT_EQ(table.Decode(in), 0);
  EXPECT_EQ(in.BytePos * 8 + in.BitPos, 15);
}

}  // namespace
