// LzEncoder through the module's LzDecoder: what goes in must come out, for a
// table of inputs at every level, for solid runs that carry the window and the
// tables, and for streams built symbol by symbol with the test hooks so that
// every construct of the format is decoded at least once.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/lz_encoder.h"
#include "support/memory_lz_decoder.h"
#include "support/sample_data.h"

namespace {

using Decoder = voktest::MemoryLzDecoder;

std::vector<uint8_t> Pack(LzEncoder& enc, const std::vector<uint8_t>& data, bool solid,
                          size_t piece) {
  std::vector<uint8_t> out;
  enc.BeginEntry(solid, &out);
  for (size_t at = 0; at < data.size(); at += piece)
    enc.Encode(data.data() + at, std::min(piece, data.size() - at));
  enc.Finish();
  EXPECT_EQ(enc.EntryInput(), int64_t(data.size()));
  EXPECT_EQ(enc.EntryOutput(), int64_t(out.size()));
  return out;
}

using voktest::RandomBytes;

// Text-like data: words from a small vocabulary, so matches of every length
// and distance occur.
const char* const VOCABULARY[] = {"the ",     "window ",  "of ",   "four ",   "mebibytes ",
                                  "slides ",  "over ",    "data ", "and ",    "matches ",
                                  "repeat, ", "tables\n", "bits ", "symbol ", "a "};

std::vector<uint8_t> Words(size_t n, uint32_t seed) {
  return voktest::Words(n, seed, VOCABULARY);
}

// Structured binary: little-endian records with slowly changing fields.
std::vector<uint8_t> Records(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  uint32_t a = 0, b = 1000;
  while (v.size() < n) {
    a += uint32_t(rng() % 16);
    b ^= uint32_t(rng() % 3);
    for (int k = 0; k < 4; k++) v.push_back(uint8_t(a >> (8 * k)));
    for (int k = 0; k < 4; k++) v.push_back(uint8_t(b >> (8 * k)));
    v.push_back(uint8_t(rng() % 4));
  }
  v.resize(n);
  return v;
}

struct InputCase {
  const char* Name;
  std::function<std::vector<uint8_t>()> Make;
};

std::vector<InputCase> Inputs() {
  return {
      {"empty", [] { return std::vector<uint8_t>(); }},
      {"one byte", [] { return std::vector<uint8_t>{0x5A}; }},
      {"two bytes",
       [] {
         return std::vector<uint8_t>{7, 7};
       }},
      {"every byte value",
       [] {
         std::vector<uint8_t> v;
         for (int k = 0; k < 3; k++)
           for (int b = 0; b < 256; b++) v.push_back(uint8_t(b));
         return v;
       }},
      {"long run of one byte", [] { return std::vector<uint8_t>(300000, 0xEE); }},
      {"runs of varying length",
       [] {
         std::vector<uint8_t> v;
         for (int r = 1; r < 700; r += 3) v.insert(v.end(), size_t(r), uint8_t(r));
         return v;
       }},
      {"random", [] { return RandomBytes(200000, 1); }},
      {"random over four symbols", [] { return RandomBytes(200000, 2, 4); }},
      {"text", [] { return Words(600000, 3); }},
      {"records", [] { return Records(500000, 4); }},
      {"text then random then text",
       [] {
         auto v = Words(100000, 5);
         auto r = RandomBytes(100000, 6);
         v.insert(v.end(), r.begin(), r.end());
         auto w = Words(100000, 5);
         v.insert(v.end(), w.begin(), w.end());
         return v;
       }},
  };
}

TEST(LzRoundTrip, InputsAtEveryLevel) {
  for (const InputCase& c : Inputs()) {
    const std::vector<uint8_t> data = c.Make();
    for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
      SCOPED_TRACE(std::string(c.Name) + ", level " + std::to_string(level));
      LzEncoder enc(level);
      const auto packed = Pack(enc, data, false, 65536);
      Decoder dec;
      EXPECT_EQ(dec.Decode(packed, data.size(), false), data);
    }
  }
}

TEST(LzRoundTrip, MatchesNeverExceedTheFlushMargin) {
  // Runs and repeats at distances on both sides of the two length bonuses:
  // the longest match coded is 259 bytes, never the 260 a long match with
  // both bonuses could express.
  std::vector<uint8_t> data(600000, 0x33);
  const auto noise = RandomBytes(300000, 21);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), noise.begin(), noise.end());  // distance 300000
  data.insert(data.end(), noise.begin(), noise.begin() + 9000);
  data.insert(data.end(), noise.begin(), noise.begin() + 9000);  // distance 9000
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    SCOPED_TRACE("level " + std::to_string(level));
    LzEncoder enc(level);
    const auto packed = Pack(enc, data, false, 1 << 20);
    EXPECT_EQ(LzEncoderTestHooks::LongestMatch(enc), 259);
    Decoder dec;
    EXPECT_EQ(dec.Decode(packed, data.size(), false), data);
  }
}

// Three matches in a row: 4 bytes at the position, 6 from the next, 40 from
// the one after. Greedy parsing codes the 4 and finds the last 38 of the
// long one; one lazy step codes a literal and the 6, then the last 35; two
// steps code two literals and all 40.
TEST(LzRoundTrip, LazyStepsReachTheLongMatchTwoPositionsOn) {
  std::mt19937 rng(41);
  std::vector<uint8_t> t(42);
  for (uint8_t& b : t) b = uint8_t(rng());
  std::vector<uint8_t> data;
  auto copy = [&](int from, int to, uint8_t unlike) {
    data.insert(data.end(), t.begin() + from, t.begin() + to);
    data.push_back(uint8_t(unlike + 0x55));  // ends the match there
  };
  copy(0, 4, t[4]);
  copy(1, 7, t[7]);
  copy(2, 42, 0);
  data.insert(data.end(), t.begin(), t.end());
  for (int i = 0; i < 8; i++) data.push_back(uint8_t(rng()));
  const struct {
    int Level;
    int Longest;
  } cases[] = {{1, 38}, {2, 35}, {3, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.Level));
    LzEncoder enc(c.Level);
    const auto packed = Pack(enc, data, false, data.size());
    EXPECT_EQ(LzEncoderTestHooks::LongestMatch(enc), c.Longest);
    Decoder dec;
    EXPECT_EQ(dec.Decode(packed, data.size(), false), data);
  }
}

TEST(LzRoundTrip, NewTablesWhereTheStatisticsChange) {
  const auto text = Words(400000, 22);
  const auto noise = RandomBytes(400000, 23);
  std::vector<uint8_t> mixed = text;
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), text.begin(), text.end());
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    LzEncoder steady(level), changing(level);
    Pack(steady, text, false, 1 << 16);
    // Steady text keeps its tables; the opening chunk, coded while the
    // window is still empty and its matches few, may get tables of its own.
    EXPECT_LE(LzEncoderTestHooks::TablesWritten(steady), 2);
    const auto packed = Pack(changing, mixed, false, 1 << 16);
    EXPECT_GE(LzEncoderTestHooks::TablesWritten(changing), 3);
    Decoder dec;
    EXPECT_EQ(dec.Decode(packed, mixed.size(), false), mixed);
  }
}

TEST(LzRoundTrip, PieceSizesDoNotChangeTheStream) {
  // Text, then random bytes (where the parsers skip positions), then text.
  auto data = Words(200000, 7);
  const auto noise = RandomBytes(100000, 24);
  data.insert(data.end(), noise.begin(), noise.end());
  const auto tail = Words(100000, 25);
  data.insert(data.end(), tail.begin(), tail.end());
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    SCOPED_TRACE("level " + std::to_string(level));
    LzEncoder whole(level), bytewise(level), odd(level);
    const auto a = Pack(whole, data, false, data.size());
    const auto b = Pack(bytewise, data, false, level == 3 ? 1 : 97);
    const auto c = Pack(odd, data, false, 4093);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == c);
  }
}

TEST(LzRoundTrip, NumberRunPastAWindowSlideInAnyPieces) {
  // A run of numbers, where the shortest path is checked against the lazy
  // way stretch by stretch and the lazy way is often kept, longer than the
  // encoder's buffer: the buffer slides while a checked stretch is still
  // open, and neither that nor the pieces change the stream.
  std::vector<uint8_t> data;
  char line[16];
  for (int i = 1000000; data.size() <= size_t(MF_BUFFER) + 600000; i++) {
    const int n = snprintf(line, sizeof line, "%d\n", i);
    data.insert(data.end(), line, line + n);
  }
  LzEncoder whole(5), odd(5);
  const auto a = Pack(whole, data, false, data.size());
  const auto b = Pack(odd, data, false, 65521);
  EXPECT_TRUE(a == b);
  Decoder dec;
  EXPECT_EQ(dec.Decode(a, data.size(), false), data);
}

TEST(LzRoundTrip, CompressibleDataShrinksAndRandomDataIsFlaggedExpanded) {
  LzEncoder enc(3);
  const auto text = Words(200000, 8);
  const auto packed = Pack(enc, text, false, 65536);
  EXPECT_LT(packed.size(), text.size() / 4);
  EXPECT_FALSE(enc.Expanded());
  const auto noise = RandomBytes(50000, 9);
  Pack(enc, noise, false, 65536);
  EXPECT_TRUE(enc.Expanded());
}

// A solid run through one decoder, each entry checked.
void SolidRun(int level, const std::vector<std::vector<uint8_t>>& entries) {
  LzEncoder enc(level);
  Decoder dec;
  for (size_t i = 0; i < entries.size(); i++) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const bool solid = i > 0;
    const auto packed = Pack(enc, entries[i], solid, 100000);
    ASSERT_EQ(dec.Decode(packed, entries[i].size(), solid), entries[i]);
  }
}

// Many small entries of repeating text in one solid run: each entry's end
// is a cut where the last positions enter the match finder with fewer bytes
// to compare, and the next entries repeat what lies across it. The binary
// tree of -m4 and -m5 once reported matches longer than the bytes agreed
// there (a CRC error on the binaries corpus at -m4 and -m5).
TEST(LzRoundTrip, SmallSolidEntriesAcrossCuts) {
  const auto text = Words(600000, 14);
  std::mt19937 rng(15);
  std::vector<std::vector<uint8_t>> entries;
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min(size_t(1 + rng() % 700), text.size() - at);
    entries.emplace_back(text.begin() + long(at), text.begin() + long(at + n));
    at += n;
  }
  for (int level : {4, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    SolidRun(level, entries);
  }
}

TEST(LzRoundTrip, SolidRunWrapsTheWindow) {
  // 6.5 MiB in entries whose later parts repeat earlier ones at distances near
  // the window size, so matches reach across the ring's end.
  std::vector<std::vector<uint8_t>> entries;
  const auto base = Words(1500000, 10);
  entries.push_back(base);
  entries.push_back(RandomBytes(2500000, 11));
  entries.push_back(base);  // 4 MiB back: beyond the window, coded afresh
  std::vector<uint8_t> mixed(base.begin(), base.begin() + 1000000);
  entries.push_back(mixed);
  entries.push_back(Records(700000, 12));
  SolidRun(2, entries);
  SolidRun(5, entries);
}

TEST(LzRoundTrip, ManySmallSolidEntries) {
  std::vector<std::vector<uint8_t>> entries;
  std::mt19937 rng(13);
  for (int i = 0; i < 300; i++) {
    const size_t n = rng() % 3 == 0 ? 0 : rng() % 2000;
    entries.push_back(i % 7 == 3 ? RandomBytes(n, uint32_t(i)) : Words(n, uint32_t(i % 5)));
  }
  for (int level : {1, 3, 5}) SolidRun(level, entries);
}

TEST(LzRoundTrip, NonSolidEntryAfterSolidOnesStartsAfresh) {
  LzEncoder enc(4);
  Decoder dec;
  const auto a = Words(50000, 14);
  const auto b = Words(50000, 14);
  ASSERT_EQ(dec.Decode(Pack(enc, a, false, 4096), a.size(), false), a);
  ASSERT_EQ(dec.Decode(Pack(enc, b, true, 4096), b.size(), true), b);
  // A fresh decoder decodes the non-solid entry: it must not reach back.
  const auto packed = Pack(enc, a, false, 4096);
  Decoder fresh;
  EXPECT_EQ(fresh.Decode(packed, a.size(), false), a);
}

}  // namespace
