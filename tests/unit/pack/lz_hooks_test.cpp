// Streams built symbol by symbol through LzEncoderTestHooks, decoded by the
// module's LzDecoder: each symbol kind, the distance length bonuses, the
// low-distance repeat, table changes in both forms, both entry ends in a
// solid run, a match across the ring's end and a 259-byte match at the
// decoder's flush border. The expected output is computed independently by
// copying byte by byte in a plain array; after each entry the decoder's
// recent distances must equal the encoder's.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/lz_encoder.h"

namespace {

using H = LzEncoderTestHooks;

class Script {
 public:
  explicit Script(int level = 1) : Enc(level), Lz(&Stream) { Lz.Init(); }

  void Begin(bool solid) {
    Solid = solid;
    Out.clear();
    EntryStart = Expect.size();
    Enc.BeginEntry(solid, &Out);
  }
  void Data(const std::vector<uint8_t>& bytes) {
    Enc.Encode(bytes.data(), bytes.size());
    Expect.insert(Expect.end(), bytes.begin(), bytes.end());
  }
  void Lit(uint8_t b) {
    H::Literal(Enc, b);
    Expect.push_back(b);
  }
  void Match(int length, int dist, LzMatchKind kind) {
    ASSERT_TRUE(H::Match(Enc, length, dist, kind)) << length << " at " << dist;
    for (int i = 0; i < length; i++) Expect.push_back(Expect[Expect.size() - size_t(dist)]);
  }
  // Finishes the entry, decodes it and compares.
  void End() {
    Enc.Finish();
    const size_t size = Expect.size() - EntryStart;
    Stream.Reset();
    Stream.SetMemoryInput(Out.data(), int64_t(Out.size()));
    std::vector<uint8_t> got(size + 1);
    Stream.SetMemoryOutput(got.data(), uint32_t(size));
    Lz.DestSize = int64_t(size);
    Lz.DecodeEntry(29, Solid);
    got.resize(size_t(Stream.MemoryOut - got.data()));
    ASSERT_EQ(got.size(), size);
    const std::vector<uint8_t> want(Expect.begin() + long(EntryStart), Expect.end());
    EXPECT_TRUE(got == want) << "first difference at "
                             << (std::mismatch(got.begin(), got.end(), want.begin()).first -
                                 got.begin());
    EXPECT_EQ(0, memcmp(Lz.RecentDist, H::RecentDistances(Enc), sizeof Lz.RecentDist));
    EXPECT_EQ(Lz.LowBitsRepeat, 0);
  }

  LzEncoder Enc;
  std::vector<uint8_t> Out;
  std::vector<uint8_t> Expect;
  size_t EntryStart = 0;
  bool Solid = false;
  PackedStream Stream;
  LzDecoder Lz;
};

// Literal history without repeats within 251 bytes, so that a wrong
// distance shows in the output.
void History(Script& s, int count) {
  for (int i = 0; i < count; i++) s.Lit(uint8_t((i * 7 + 3) % 251));
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

struct HookCase {
  const char* Name;
  std::function<void(Script&)> Body;
};

TEST(LzHooks, EachConstructDecodes) {
  const std::vector<HookCase> cases = {
      {"distance 1 length 10 repeats one byte",
       [](Script& s) {
         s.Lit('x');
         s.Match(10, 1, LZK_LONG);
       }},
      {"length bonuses at 8191, 8192, 262143, 262144",
       [](Script& s) {
         s.Data(Noise(300000, 1));
         s.Match(3, 8191, LZK_LONG);
         s.Match(4, 8192, LZK_LONG);
         s.Match(4, 262143, LZK_LONG);
         s.Match(5, 262144, LZK_LONG);
         s.Match(259, 8192, LZK_LONG);
         s.Match(259, 262144, LZK_LONG);
         s.Match(258, 8191, LZK_LONG);
       }},
      {"every distance slot",
       [](Script& s) {
         s.Data(Noise(MF_MAX_DIST, 2));
         for (int d = 1; d < MF_MAX_DIST; d = d * 2 + 1) {
           s.Match(8, d, LZK_LONG);
           s.Match(8, d + 1, LZK_LONG);
         }
         s.Match(8, MF_MAX_DIST, LZK_LONG);
       }},
      {"every length slot of long matches and repeats",
       [](Script& s) {
         History(s, 600);
         for (int len = 3; len <= 258; len += 5) s.Match(len, 300, LZK_LONG);
         for (int len = 2; len <= 257; len += 3) s.Match(len, 300, LZK_REP0);
       }},
      {"recent distances rotate",
       [](Script& s) {
         History(s, 600);
         s.Match(4, 100, LZK_LONG);
         s.Match(5, 200, LZK_LONG);
         s.Match(6, 300, LZK_LONG);
         s.Match(7, 400, LZK_LONG);
         s.Match(8, 100, LZK_REP3);
         s.Match(9, 300, LZK_REP2);
         s.Match(2, 100, LZK_REP1);
         s.Match(257, 100, LZK_REP0);
         s.Match(3, 400, LZK_REP2);  // 100 300 400 200 before
         s.Match(4, 200, LZK_REP3);
       }},
      {"short matches, every slot",
       [](Script& s) {
         History(s, 300);
         for (int d : {1, 4, 5, 8, 9, 16, 17, 32, 33, 64, 65, 128, 129, 192, 193, 256})
           s.Match(2, d, LZK_SHORT);
       }},
      {"258 after a long match, a repeat and a short match",
       [](Script& s) {
         History(s, 400);
         s.Match(11, 37, LZK_LONG);
         s.Match(11, 37, LZK_REPEAT_LAST);
         s.Match(11, 37, LZK_REPEAT_LAST);
         s.Match(5, 37, LZK_REP0);
         s.Match(5, 37, LZK_REPEAT_LAST);
         s.Match(2, 9, LZK_SHORT);
         s.Match(2, 9, LZK_REPEAT_LAST);
       }},
      {"low-distance repeat over 16 matches, then other low values",
       [](Script& s) {
         s.Data(Noise(70000, 3));
         // Distances 1 + 16k share the low value 0; 40 in a row use symbol 16
         // twice and code the rest.
         for (int k = 0; k < 40; k++) s.Match(6, 1000 + 16 * k + 1, LZK_LONG);
         for (int k = 0; k < 20; k++) s.Match(6, 5000 + 16 * k + 1 + k % 3, LZK_LONG);
         for (int k = 0; k < 17; k++) s.Match(6, 60000 + 16 * k + 7, LZK_LONG);
       }},
      {"low-distance values coded without repeats",
       [](Script& s) {
         H::SetLowRepeat(s.Enc, false);
         s.Data(Noise(70000, 4));
         for (int k = 0; k < 40; k++) s.Match(6, 1000 + 16 * k + 1, LZK_LONG);
       }},
      {"table changes mid-entry, plain and delta",
       [](Script& s) {
         History(s, 500);
         H::SetTableForm(s.Enc, LZT_FRESH);
         H::NewTables(s.Enc);
         s.Match(20, 300, LZK_LONG);
         s.Lit('a');
         H::SetTableForm(s.Enc, LZT_DELTA);
         H::NewTables(s.Enc);
         s.Match(20, 300, LZK_REP0);
         s.Match(30, 17, LZK_LONG);
         H::NewTables(s.Enc);
         H::SetTableForm(s.Enc, LZT_AUTO);
         s.Data(Noise(1000, 5));
       }},
      {"automatic table changes where the statistics change",
       [](Script& s) {
         std::vector<uint8_t> text;
         for (int i = 0; i < 200000; i++) text.push_back(uint8_t("abcdefgh"[i * 7 % 8] + i % 3));
         s.Data(text);
         s.Data(Noise(200000, 6));
         s.Data(text);
       }},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Script s;
    s.Begin(false);
    c.Body(s);
    s.End();
  }
}

TEST(LzHooks, MatchesOutsideTheirSymbolAreRefused) {
  Script s;
  s.Begin(false);
  History(s, 300000);
  EXPECT_FALSE(H::Match(s.Enc, 3, 8192, LZK_LONG));      // 8192 needs 4 bytes
  EXPECT_FALSE(H::Match(s.Enc, 4, 262144, LZK_LONG));    // 262144 needs 5
  EXPECT_FALSE(H::Match(s.Enc, 259, 8191, LZK_LONG));    // 258 at most without bonus
  EXPECT_FALSE(H::Match(s.Enc, 260, 262144, LZK_LONG));  // never past the flush margin
  EXPECT_FALSE(H::Match(s.Enc, 3, 10, LZK_SHORT));
  EXPECT_FALSE(H::Match(s.Enc, 2, 257, LZK_SHORT));
  EXPECT_FALSE(H::Match(s.Enc, 5, 10, LZK_REP0));  // no recent distance yet
  EXPECT_FALSE(H::Match(s.Enc, 5, 10, LZK_REPEAT_LAST));
  EXPECT_FALSE(H::Match(s.Enc, 5, 300001, LZK_LONG));  // before the history
  s.Match(5, 10, LZK_LONG);
  EXPECT_FALSE(H::Match(s.Enc, 258, 10, LZK_REP0));
  EXPECT_FALSE(H::Match(s.Enc, 6, 10, LZK_REPEAT_LAST));
  s.End();
}

TEST(LzHooks, SolidRunWithBothEntryEnds) {
  Script s;
  s.Begin(false);
  History(s, 1000);
  s.Match(50, 333, LZK_LONG);
  H::SetEndTablesNext(s.Enc, true);  // 01: the next entry reads tables first
  s.End();
  EXPECT_FALSE(s.Lz.HaveTables);

  s.Begin(true);
  s.Match(50, 333, LZK_REPEAT_LAST);  // the last match carries over
  s.Match(9, 1050, LZK_LONG);
  H::SetEndTablesNext(s.Enc, false);  // 00: the next entry keeps these tables
  s.End();
  EXPECT_TRUE(s.Lz.HaveTables);

  s.Begin(true);
  s.Match(9, 1050, LZK_REP0);
  s.Match(9, 333, LZK_REP1);
  s.End();

  // An entry that keeps the tables but needs symbols they lack switches at
  // its first symbol.
  s.Begin(true);
  s.Data(Noise(5000, 7));
  s.End();

  s.Begin(false);  // and a non-solid entry forgets everything
  History(s, 10);
  s.End();
}

TEST(LzHooks, KeptTablesContinueWithTheCarriedLowValue) {
  // Entry 1 ends with the low-distance value 5; entry 2 keeps its tables and
  // starts with a run of matches whose low value is 0: it must code the 0
  // before a repeat symbol may stand for it, because the decoder still holds 5.
  Script s;
  s.Begin(false);
  s.Data(Noise(3500, 9));
  s.Match(6, 3008 + 16 * 30 + 4, LZK_LONG);  // low value 3: a 0 must be coded next
  for (int k = 0; k < 60; k++) s.Match(6, 3008 + 16 * (k % 20) + 1, LZK_LONG);
  s.Match(6, 3008 + 16 * 25 + 6, LZK_LONG);
  s.End();
  EXPECT_EQ(s.Lz.LastLowBits, 5);
  const int tables = H::TablesWritten(s.Enc);
  H::SetPreferKeptTables(s.Enc, true);
  s.Begin(true);
  for (int k = 0; k < 40; k++) s.Match(6, 3008 + 16 * (k % 20) + 1, LZK_LONG);
  s.End();
  EXPECT_EQ(H::TablesWritten(s.Enc), tables);  // the tables were kept
  EXPECT_EQ(s.Lz.LastLowBits, 0);
}

TEST(LzHooks, RingWrapAndFlushBorder) {
  // Bytes up to 4 MiB - 260 bring the decoder's free window space to 260 at
  // the next symbol: a 259-byte match there leaves one byte free, and the
  // flush test writes the window out before anything else is decoded.
  Script s;
  s.Begin(false);
  std::vector<uint8_t> fill = Noise(400000, 8);
  std::vector<uint8_t> big;
  while (big.size() < size_t(MF_WINDOW - 260)) big.insert(big.end(), fill.begin(), fill.end());
  big.resize(MF_WINDOW - 260);
  s.Data(big);
  s.Match(259, 400000, LZK_LONG);
  s.Match(259, 400000, LZK_REPEAT_LAST);  // right after the flush
  // Ring position is now 258: a literal at the last position of the ring and
  // one at position 0 need 4 MiB - 259 more bytes.
  std::vector<uint8_t> more(MF_WINDOW - 259, 0x42);
  s.Data(more);
  s.Lit(0x11);                  // ring position 4 MiB - 1
  s.Lit(0x22);                  // ring position 0
  s.Match(40, 3000, LZK_LONG);  // source before the ring's end
  s.Match(2, 2, LZK_SHORT);
  s.Match(7, MF_MAX_DIST, LZK_LONG);  // the oldest byte still in the ring
  s.End();
}

// Random mixtures of everything above in solid runs: data through the
// parser, forced symbols of every kind, table changes in both forms, both
// entry ends and the low-distance repeat switched on and off. Every entry
// must decode, and the decoder's recent distances must follow the encoder's.
TEST(LzHooks, RandomMixturesInSolidRuns) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Script s(1 + int(seed % 5));
    for (int entry = 0; entry < 6; entry++) {
      s.Begin(entry > 0 && rng() % 5 != 0);
      const int steps = int(rng() % 60);
      for (int k = 0; k < steps; k++) {
        const int history = H::History(s.Enc);
        switch (rng() % 9) {
          case 0: {
            std::vector<uint8_t> chunk = Noise(rng() % 3000, uint32_t(rng()));
            if (rng() % 2)
              for (auto& b : chunk) b &= 3;  // compressible
            s.Data(chunk);
            break;
          }
          case 1:
            s.Lit(uint8_t(rng()));
            break;
          case 2:
            H::NewTables(s.Enc);
            break;
          case 3:
            H::SetTableForm(s.Enc, LzTableForm(rng() % 3));
            break;
          case 4:
            H::SetLowRepeat(s.Enc, rng() % 2 != 0);
            break;
          default: {
            if (history < 2) break;
            const LzMatchKind kind = LzMatchKind(rng() % 8);
            int dist = 1 + int(rng() % unsigned(std::min(history, 70000)));
            if (kind >= LZK_REP0 && kind <= LZK_REP3)
              dist = H::RecentDistances(s.Enc)[kind - LZK_REP0];
            const int length = kind == LZK_SHORT ? 2 : 2 + int(rng() % 258);
            if (kind == LZK_REPEAT_LAST) {
              int lastLen, lastDist;
              H::LastMatch(s.Enc, &lastLen, &lastDist);
              if (lastLen > 0) s.Match(lastLen, lastDist, LZK_REPEAT_LAST);
              break;
            }
            // A series sharing the low distance bits exercises symbol 16.
            const int repeat = rng() % 4 == 0 ? 20 : 1;
            for (int r = 0; r < repeat; r++) {
              const int d = repeat > 1 ? std::max(40, (dist & ~15) - 16 * r + 5) : dist;
              if (d <= H::History(s.Enc) && H::Match(s.Enc, length, d, kind)) {
                for (int i = 0; i < length; i++)
                  s.Expect.push_back(s.Expect[s.Expect.size() - size_t(d)]);
              }
            }
            break;
          }
        }
      }
      H::SetEndTablesNext(s.Enc, rng() % 3 == 0);
      s.End();
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
