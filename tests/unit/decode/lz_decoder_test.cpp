// LzDecoder on hand-built streams: each symbol kind, tables, solid runs,
// window wrap and the DestSize cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lz_test_harness.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Literal history with no repeats inside 251 bytes, so that a wrong distance
// shows in the output.
void History(LzScript& s, int count) {
  for (int i = 0; i < count; i++) s.Literal((i * 7 + 3) % 251);
}

LzResult DecodeOne(const LzEntry& entry) {
  LzRunner runner;
  return runner.Decode(entry);
}

struct ScriptCase {
  const char* name;
  std::function<void(LzScript&)> body;
};

TEST(LzDecoder, ScriptsDecodeToTheirOutput) {
  const std::vector<ScriptCase> cases = {
      {"literals", [](LzScript& s) { s.Literals(Bytes("hello, window")); }},
      {"every byte value",
       [](LzScript& s) {
         for (int b = 0; b < 256; b++) s.Literal(b);
       }},
      {"overlapping distances 1-17, lengths 3-40",
       [](LzScript& s) {
         History(s, 300);
         for (int dist = 1; dist <= 17; dist++)
           for (int length = 3; length <= 40; length += 37 / dist + 1) s.Match(length, dist);
       }},
      {"longest lengths without bonus",
       [](LzScript& s) {
         History(s, 500);
         for (int length : {255, 256, 257, 258}) s.Match(length, 300);
       }},
      {"repeat distances rotate",
       [](LzScript& s) {
         History(s, 600);
         s.Match(4, 100);
         s.Match(5, 200);
         s.Match(6, 300);
         s.Match(7, 400);  // recent: 400 300 200 100
         s.Rep(3, 8);      // 100 to the front
         s.Rep(2, 9);      // 300
         s.Rep(1, 2);      // 100
         s.Rep(0, 257);    // 100 again, longest repeat length
       }},
      {"short distances, every slot",
       [](LzScript& s) {
         History(s, 300);
         for (int dist : {1, 4, 5, 8, 9, 16, 17, 32, 33, 64, 65, 128, 129, 192, 193, 256})
           s.Short(dist);
       }},
      {"258 repeats the last match, also after a repeat and a short match",
       [](LzScript& s) {
         History(s, 400);
         s.Match(11, 37);
         s.RepeatLast();
         s.RepeatLast();
         s.Rep(0, 5);
         s.RepeatLast();
         s.Short(9);
         s.RepeatLast();
       }},
      {"long distances: high and low bits",
       [](LzScript& s) {
         History(s, 70000);
         for (int dist : {33, 34, 47, 48, 1000, 4097, 65535, 65536, 65537, 69999}) s.Match(9, dist);
       }},
      {"low-distance repeat symbol",
       [](LzScript& s) {
         History(s, 5000);
         s.Match(5, 16 * 10 + 1 + 6);  // low bits 6
         s.MatchLowRepeat(6, 16 * 50 + 1 + 6);
         for (int i = 0; i < 15; i++)
           s.Match(3 + i, 16 * (60 + 7 * i) + 1 + 6);  // low bits implied
         s.Match(4, 16 * 90 + 1 + 11);                 // reads the table again
         s.Match(4, 20);                               // slot below 10: no low bits at all
         s.Match(5, 16 * 91 + 1 + 11);
       }},
      {"258 at the start copies nothing",
       [](LzScript& s) {
         s.RepeatLast();
         s.Literals(Bytes("ab"));
       }},
      {"new tables mid-entry, fresh and as deltas",
       [](LzScript& s) {
         History(s, 300);
         std::vector<uint8_t> skew = LzStreamWriter::FlatLengths();
         for (int i = 0; i < 299; i++) skew[i] = uint8_t(8 + (i % 3));
         s.NewTables(skew, true);
         s.Literals(Bytes("delta"));
         s.Match(20, 123);
         s.NewTables(LzStreamWriter::FlatLengths(), false);
         s.Literals(Bytes("fresh"));
         s.Match(7, 250);
       }},
  };
  for (const auto& c : cases) {
    LzScript s;
    s.Tables(LzStreamWriter::FlatLengths());
    c.body(s);
    const LzEntry entry = s.EndEntry(false, false);
    const LzResult r = DecodeOne(entry);
    EXPECT_EQ(r.UnpackedWritten, entry.DestSize) << c.name;
    EXPECT_TRUE(r.Bytes == s.Expect) << c.name;
  }
}

TEST(LzDecoder, DistanceOneLengthTenRepeatsThePreviousByte) {
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  s.Literals(Bytes("ax"));
  s.Match(10, 1);
  const LzResult r = DecodeOne(s.EndEntry(false, false));
  EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.end()), "axxxxxxxxxxx");
}

TEST(LzDecoder, RepeatDistanceSymbolsPickTheRecentDistance) {
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  s.Literals(Bytes("ABCDEFGH"));
  s.Short(8);   // "AB"   recent 8
  s.Short(4);   // "GH"   recent 4 8
  s.Rep(1, 3);  // dist 8: "CDE"... from 8 back
  const LzResult r = DecodeOne(s.EndEntry(false, false));
  // After "ABCDEFGHAB" + "GH": 12 bytes; 8 back from 12 is index 4 ('E').
  EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.end()), "ABCDEFGHABGHEFG");
}

// Symbol 271 (length slot 0) copies 3 bytes, plus one from distance 0x2000 on
// and one more from 0x40000 on.
TEST(LzDecoder, LengthBonusesAtTheDistanceThresholds) {
  struct Case {
    int dist;
    int copied;
  };
  const Case cases[] = {{8191, 3}, {8192, 4}, {262143, 4}, {262144, 5}, {1000000, 5}};
  for (const auto& c : cases) {
    LzScript s;
    s.Tables(LzStreamWriter::FlatLengths());
    History(s, 1000001);
    const size_t before = s.Expect.size();
    s.W.Symbol(271);
    s.W.PutDistance(c.dist, false);
    s.W.Literal('!');
    LzEntry entry = s.EndEntry(false, false);
    entry.DestSize = int64_t(before) + 100;
    const LzResult r = DecodeOne(entry);
    ASSERT_EQ(r.Bytes.size(), before + size_t(c.copied) + 1) << c.dist;
    for (int i = 0; i < c.copied; i++)
      EXPECT_EQ(r.Bytes[before + i], s.Expect[before + i - c.dist]) << c.dist;
    EXPECT_EQ(r.Bytes.back(), '!') << c.dist;
  }
}

TEST(LzDecoder, RunCodesInTables) {
  // Zero runs (18, 19) and repeats of the previous length (16, 17).
  std::vector<uint8_t> lengths = LzStreamWriter::FlatLengths();
  for (int i = 128; i < 250; i++) lengths[i] = 0;  // a long zero run
  for (int i = 20; i < 24; i++) lengths[i] = 0;    // a short one
  for (int i = 260; i < 299; i++) lengths[i] = 8;  // a long repeat
  lengths[40] = 10;
  lengths[41] = 10;
  lengths[42] = 10;
  LzScript s;
  s.Tables(lengths, false, true);
  s.Literals(Bytes("runs"));
  s.Literal(255);
  s.Match(30, 3);
  const LzEntry entry = s.EndEntry(false, false);
  LzRunner runner;
  const LzResult r = runner.Decode(entry);
  EXPECT_TRUE(r.Bytes == s.Expect);
  EXPECT_TRUE(std::equal(lengths.begin(), lengths.end(), runner.Decoder.OldLengths));
}

TEST(LzDecoder, RepeatCodeAtIndexZeroRepeatsLengthZero) {
  uint8_t bitLengths[20];
  for (auto& l : bitLengths) l = 5;
  // 16 at index 0 (6 copies of "no previous length"), then 9 for the rest.
  std::vector<std::pair<int, int>> codes = {{16, 3}};
  for (int i = 6; i < LZ_TABLE_LENGTHS; i++) codes.push_back({9, 0});
  LzScript s;
  s.W.RawTables(false, bitLengths, codes);
  std::vector<uint8_t> lengths(LZ_TABLE_LENGTHS, 9);
  for (int i = 0; i < 6; i++) lengths[i] = 0;
  s.W.UseLengths(lengths);
  s.Literals(Bytes("zero"));
  const LzEntry entry = s.EndEntry(false, false);
  LzRunner runner;
  const LzResult r = runner.Decode(entry);
  EXPECT_TRUE(r.Bytes == s.Expect);
  EXPECT_TRUE(std::equal(lengths.begin(), lengths.end(), runner.Decoder.OldLengths));
}

TEST(LzDecoder, DeltaTablesAddToThePreviousLengths) {
  // The delta codes are (new - old) mod 16; decoding with the wrong base
  // (fresh zeros) would give other lengths and other output.
  std::vector<uint8_t> second = LzStreamWriter::FlatLengths();
  for (int i = 0; i < 299; i++) second[i] = uint8_t(i < 128 ? 8 : (i < 256 ? 10 : 9));
  for (int i = 299; i < 359; i++) second[i] = 6;
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  s.Literals(Bytes("first"));
  s.NewTables(second, true);
  s.Literals(Bytes("second"));
  s.Literal(200);
  const LzEntry entry = s.EndEntry(false, false);
  LzRunner runner;
  const LzResult r = runner.Decode(entry);
  EXPECT_TRUE(r.Bytes == s.Expect);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), runner.Decoder.OldLengths));
}

TEST(LzDecoder, LongCodesBeyondTheLookup) {
  // Counts falling off steeply give codes up to 15 bits.
  std::vector<uint32_t> counts(299, 0);
  for (int i = 0; i < 299; i++) counts[i] = 1u << (i < 24 ? 24 - i : 0);
  std::vector<uint8_t> lengths = LzStreamWriter::FlatLengths();
  const std::vector<uint8_t> mainLengths = HuffmanLengths(counts, 15);
  std::copy(mainLengths.begin(), mainLengths.end(), lengths.begin());
  ASSERT_EQ(*std::max_element(mainLengths.begin(), mainLengths.end()), 15);
  LzScript s;
  s.Tables(lengths);
  for (int b = 255; b >= 0; b--) s.Literal(b);
  s.Match(40, 256);
  s.Rep(0, 3);
  const LzResult r = DecodeOne(s.EndEntry(false, false));
  EXPECT_TRUE(r.Bytes == s.Expect);
}

TEST(LzDecoder, DestSizeCutsTheOutput) {
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  History(s, 1000);
  s.Match(200, 999);
  LzEntry entry = s.EndEntry(false, false);
  for (int64_t cut : {0, 1, 600, 1199}) {
    entry.DestSize = cut;
    const LzResult r = DecodeOne(entry);
    EXPECT_EQ(r.UnpackedWritten, cut);
    EXPECT_TRUE(std::equal(r.Bytes.begin(), r.Bytes.end(), s.Expect.begin())) << cut;
    EXPECT_EQ(r.Bytes.size(), size_t(cut));
  }
}

// A window of 4 MiB plus some: the literal at 4 MiB - 1, a 259-byte match
// that ends there, decoding on at position 0 and matches reading across the end.
TEST(LzDecoder, WindowWrapsAtFourMebibytes) {
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  History(s, 251);
  while (s.Expect.size() + 258 <= size_t(LZ_WINDOW_SIZE - 260)) s.Match(258, 251);
  while (s.Expect.size() < size_t(LZ_WINDOW_SIZE - 260)) s.Literal(int(s.Expect.size() % 13));
  s.Match(259, 10000);  // slot 27 with all extra bits set, plus one
  s.Literal('L');       // at 4 MiB - 1
  s.Literal('0');       // at 0
  s.Match(4, 4);        // source 4 MiB - 3: crosses the end by one byte
  s.Match(20, 10);      // source 4 MiB - 4: crosses the end
  s.Match(250, 4000000);
  s.Match(100, LZ_WINDOW_SIZE - 50);  // source ahead of the destination
  s.Match(20, LZ_WINDOW_SIZE - 3);    // ahead and overlapping by all but 3 bytes
  s.Match(30, LZ_WINDOW_SIZE);        // the oldest byte
  ASSERT_EQ(s.Expect[LZ_WINDOW_SIZE - 1], 'L');
  const LzEntry entry = s.EndEntry(false, false);
  const LzResult r = DecodeOne(entry);
  ASSERT_EQ(r.Bytes.size(), s.Expect.size());
  EXPECT_TRUE(r.Bytes == s.Expect);
}

// Short matches copy in pieces that run past their end; the bytes there are
// the oldest of the window and must still read as they were: each match is
// followed by one that reaches back the whole window to just behind it.
TEST(LzDecoder, FastCopyKeepsTheHistoryBehindTheMatchEnd) {
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  History(s, 251);
  while (s.Expect.size() + 258 <= size_t(LZ_WINDOW_SIZE - 260)) s.Match(258, 251);
  while (s.Expect.size() < size_t(LZ_WINDOW_SIZE + 5000)) s.Literal(int(s.Expect.size() % 13));
  for (int length : {3, 5, 15, 16, 17, 31, 100}) {
    s.Match(length, 300 + length);
    s.Match(20, LZ_WINDOW_SIZE - 1);  // the byte behind the match end and on
    s.Literal('x');
  }
  const LzResult r = DecodeOne(s.EndEntry(false, false));
  ASSERT_EQ(r.Bytes.size(), s.Expect.size());
  EXPECT_TRUE(r.Bytes == s.Expect);
}

// A flush shortly before the window end, then a match across the end: the
// symbol after the wrap must have its bounds computed afresh, or the next
// flush, due 4 MiB later, is passed and the matches run over bytes not yet
// written out. (Found on the 100 MB text corpus: the first fast path kept the
// bounds of the symbol before the wrap.)
TEST(LzDecoder, FlushAfterAMatchAcrossTheWindowEndComesOnTime) {
  LzScript s;
  // The repeat of the last match gets a 1-bit code, so that 4 MiB of repeats
  // come from 2 KiB of input: no refill in between checks the bounds again.
  std::vector<uint8_t> lengths = LzStreamWriter::FlatLengths();
  for (int i = 0; i < 299; i++) lengths[i] = 10;
  lengths[258] = 1;
  s.Tables(lengths);
  History(s, 251);
  while (s.Expect.size() + 258 <= size_t(LZ_WINDOW_SIZE - 260)) s.Match(258, 251);
  // The first flush comes at 4 MiB - 259 at the latest; the match from
  // 4 MiB - 100 crosses the end.
  while (s.Expect.size() < size_t(LZ_WINDOW_SIZE - 100)) s.Literal(int(s.Expect.size() % 13));
  s.Match(200, 300);
  s.Match(258, 251);
  while (s.Expect.size() < size_t(3 * LZ_WINDOW_SIZE)) s.RepeatLast();
  const LzResult r = DecodeOne(s.EndEntry(false, false));
  ASSERT_EQ(r.Bytes.size(), s.Expect.size());
  EXPECT_TRUE(r.Bytes == s.Expect);
}

// Matches whose destination crosses the window end, each in its own stream.
TEST(LzDecoder, MatchCrossingTheWindowEnd) {
  struct Case {
    int startBeforeEnd;
    int length;
    int dist;
  };
  const Case cases[] = {{7, 20, 300}, {3, 30, 2}, {1, 258, 1}, {200, 250, 8}, {9, 12, 5}};
  for (const auto& c : cases) {
    LzScript s;
    s.Tables(LzStreamWriter::FlatLengths());
    History(s, 251);
    const size_t start = size_t(LZ_WINDOW_SIZE - c.startBeforeEnd);
    while (s.Expect.size() + 258 <= start) s.Match(258, 251);
    while (s.Expect.size() < start) s.Literal(int(s.Expect.size() % 13));
    s.Match(c.length, c.dist);
    s.Match(40, c.length + 3);  // reads back across the end
    const LzResult r = DecodeOne(s.EndEntry(false, false));
    ASSERT_EQ(r.Bytes.size(), s.Expect.size()) << c.startBeforeEnd;
    EXPECT_TRUE(r.Bytes == s.Expect) << c.startBeforeEnd;
  }
}

TEST(LzDecoder, SolidEntryEndsKeepOrReplaceTheTables) {
  // 00: the next entry decodes with the old tables; 01: it reads tables first.
  for (const bool tablesNext : {false, true}) {
    LzScript s;
    s.Tables(LzStreamWriter::FlatLengths());
    s.Literals(Bytes("first entry of a solid run"));
    const LzEntry first = s.EndEntry(tablesNext, false);
    if (tablesNext) {
      std::vector<uint8_t> other = LzStreamWriter::FlatLengths();
      for (int i = 0; i < 299; i++) other[i] = uint8_t(8 + (i & 1));
      for (int i = 0; i < 8; i++) other[i] = 10;
      s.Tables(other);
    }
    s.Match(11, 20);  // reaches into the first entry's bytes
    s.Literals(Bytes(" and the second"));
    const LzEntry second = s.EndEntry(false, true);

    LzRunner runner;
    const LzResult r1 = runner.Decode(first);
    const LzResult r2 = runner.Decode(second);
    EXPECT_TRUE(r1.Bytes == s.ExpectedOf(first, 0)) << tablesNext;
    EXPECT_TRUE(r2.Bytes == s.ExpectedOf(second, size_t(first.DestSize))) << tablesNext;
    EXPECT_EQ(runner.Decoder.HaveTables, true);
  }
}

TEST(LzDecoder, SolidRunCarriesDistancesAndLastMatch) {
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  History(s, 500);
  s.Match(6, 321);
  s.Match(5, 123);
  const LzEntry first = s.EndEntry(false, false);
  s.RepeatLast();  // 5 from 123
  s.Rep(1, 4);     // 321
  const LzEntry second = s.EndEntry(false, true);
  LzRunner runner;
  runner.Decode(first);
  const LzResult r2 = runner.Decode(second);
  EXPECT_TRUE(r2.Bytes == s.ExpectedOf(second, size_t(first.DestSize)));
}

TEST(LzDecoder, NonSolidEntryStartsAfresh) {
  // After a solid-capable entry that kept its tables, a non-solid entry must
  // read tables: one without them decodes to nothing useful.
  LzScript a;
  a.Tables(LzStreamWriter::FlatLengths());
  a.Literals(Bytes("first"));
  const LzEntry first = a.EndEntry(false, false);
  LzScript b;
  b.Tables(LzStreamWriter::FlatLengths());
  b.Literals(Bytes("second"));
  const LzEntry second = b.EndEntry(false, false);
  LzRunner runner;
  runner.Decode(first);
  const LzResult r = runner.Decode(second);
  EXPECT_TRUE(r.Bytes == b.Expect);
  EXPECT_EQ(runner.Decoder.DecodePos, 6);  // the window restarted at 0
}

TEST(LzDecoder, TopBitOfATableHeaderSelectsPpm) {
  // A PPM block start without model memory: nothing can be decoded.
  LzEntry entry;
  entry.Packed = {0x80, 0, 0, 0, 0, 0, 0, 0};
  entry.DestSize = 10;
  LzRunner runner;
  const LzResult r = runner.Decode(entry);
  EXPECT_TRUE(runner.Decoder.PpmMode);
  EXPECT_EQ(r.UnpackedWritten, 0);
}

// Random scripts: every symbol kind with random complete codes, many blocks,
// a solid run of several entries. The expected output is the script's plain
// byte-by-byte model.
std::vector<uint8_t> RandomCompleteLengths(std::mt19937& rng, int count) {
  std::vector<int> leaves = {0};
  while (int(leaves.size()) < count) {
    const size_t pick = rng() % leaves.size();
    if (leaves[pick] >= 15) continue;
    leaves[pick]++;
    leaves.push_back(leaves[pick]);
  }
  std::shuffle(leaves.begin(), leaves.end(), rng);
  return std::vector<uint8_t>(leaves.begin(), leaves.end());
}

std::vector<uint8_t> RandomTables(std::mt19937& rng) {
  std::vector<uint8_t> lengths;
  for (int count : {LZ_MAIN_SYMBOLS, LZ_DIST_SYMBOLS, LZ_LOW_DIST_SYMBOLS, LZ_REP_LEN_SYMBOLS}) {
    const std::vector<uint8_t> part = RandomCompleteLengths(rng, count);
    lengths.insert(lengths.end(), part.begin(), part.end());
  }
  return lengths;
}

void RandomOps(std::mt19937& rng, LzScript& s, int ops) {
  for (int i = 0; i < ops; i++) {
    const int have = int(s.Expect.size());
    const int kind = int(rng() % 16);
    if (have < 300 || kind < 5) {
      s.Literal(int(rng() % 256));
    } else if (kind < 9) {
      int dist = 1 + int(rng() % (rng() % 2 ? 64 : std::min(have, 300000)));
      dist = std::min(dist, have);
      // With the low-distance repeat active (or to start one), the low bits
      // of a long distance must be the repeated value.
      const bool lowForced = dist >= 64 && (s.W.LowRepeat > 0 || kind == 8);
      if (lowForced) {
        dist = ((dist - 1) & ~15) + s.W.LastLow + 1;
        if (dist > have) dist -= 16;
      } else if (s.W.LowRepeat > 0 && dist >= 33) {
        dist = 32;
      }
      const int bonus = (dist >= 0x2000) + (dist >= 0x40000);
      const int length = std::min(259, 3 + bonus + int(rng() % (rng() % 4 ? 20 : 256)));
      if (kind == 8 && lowForced && s.W.LowRepeat == 0)
        s.MatchLowRepeat(length, dist);
      else
        s.Match(length, dist);
    } else if (kind < 11) {
      if (s.Recent[3] != 0) s.Rep(int(rng() % 4), 2 + int(rng() % 256));
    } else if (kind < 13) {
      s.Short(1 + int(rng() % 256));
    } else if (kind < 14) {
      if (s.PrevLen != 0) s.RepeatLast();
    } else if (kind < 15 && rng() % 20 == 0) {
      s.NewTables(RandomTables(rng), rng() % 2 != 0, rng() % 2 != 0);
    } else {
      s.Literal(int(rng() % 4));
    }
  }
}

// Every build of the symbol loop decodes the same.
TEST(LzDecoder, RandomScriptsInASolidRun) {
  for (const LzLoop loop : LzLoopsHere()) {
    for (unsigned seed = 1; seed <= 12; seed++) {
      std::mt19937 rng(seed);
      LzScript s;
      LzRunner runner(loop);
      // Odd seeds read the packed data in short pieces.
      const unsigned chunkSeed = seed % 2 ? seed : 0;
      s.Tables(RandomTables(rng), false, seed % 2 != 0);
      for (int e = 0; e < 4; e++) {
        RandomOps(rng, s, 3000 + int(rng() % 3000));
        const bool tablesNext = rng() % 2 != 0;
        const size_t start = s.EntryStart;
        const LzEntry entry = s.EndEntry(tablesNext, e > 0);
        if (tablesNext) s.Tables(RandomTables(rng), rng() % 2 != 0, rng() % 2 != 0);
        const LzResult r = runner.Decode(entry, chunkSeed);
        ASSERT_EQ(r.Bytes.size(), size_t(entry.DestSize))
            << seed << " entry " << e << " loop " << loop;
        ASSERT_TRUE(r.Bytes == s.ExpectedOf(entry, start))
            << seed << " entry " << e << " loop " << loop;
      }
    }
  }
}

}  // namespace

namespace {

// Records the size of every read the stream passes on.
class RecordingSource : public PackedSource {
 public:
  explicit RecordingSource(const std::vector<uint8_t>& data) : Data(data) {}
  int ReadSource(uint8_t* buf, int count) override {
    Reads.push_back(count);
    const int n = std::min(count, int(Data.size() - Pos));
    memcpy(buf, Data.data() + Pos, size_t(n));
    Pos += size_t(n);
    return n;
  }
  bool SourceSplitAfter(const PackedStream&) const override { return false; }
  bool SourceNextVolume(PackedStream&, bool, char) override { return false; }
  int64_t SourceHeadPos() const override { return 0; }
  bool SourceIsVolume() const override { return true; }

  const std::vector<uint8_t>& Data;
  size_t Pos = 0;
  std::vector<int> Reads;
};

// The refill rule applied to the bit offsets at which symbols start: the
// reads a decoder following the rule asks for.
std::vector<int> ExpectedReads(const std::vector<size_t>& symbolStarts, size_t total) {
  std::vector<int> reads;
  size_t bufferStart = 0;  // stream offset of Buffer[0]
  int dataEnd = 0;
  size_t delivered = 0;
  const auto fill = [&](size_t streamPos) {
    const int bytePos = int(streamPos - bufferStart);
    const int left = dataEnd - bytePos;
    if (bytePos > LZ_REFILL_MOVE_AFTER) {
      bufferStart += size_t(bytePos);
      dataEnd = left;
    }
    const int request = (BR_BUFFER_SIZE - dataEnd) & ~15;
    const int n = int(std::min(size_t(request), total - delivered));
    if (n > 0) {
      reads.push_back(n);
      delivered += size_t(n);
      dataEnd += n;
    }
  };
  fill(0);
  for (size_t bit : symbolStarts) {
    const size_t streamPos = bit / 8;
    if (int(streamPos - bufferStart) > dataEnd - LZ_REFILL_MARGIN) fill(streamPos);
  }
  return reads;
}

TEST(LzDecoder, RefillsComeExactlyWhereTheBytePositionNearsTheEnd) {
  std::mt19937 rng(77);
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  std::vector<size_t> starts;
  for (int i = 0; i < 200000; i++) {
    starts.push_back(s.W.Bits.BitCount());
    const int have = int(s.Expect.size());
    if (have < 100 || rng() % 3 != 0) {
      s.Literal(int(rng() % 256));
    } else {
      const int dist = 1 + int(rng() % unsigned(std::min(have, 5000)));
      s.Match(3 + int(rng() % 20), dist);
    }
  }
  starts.push_back(s.W.Bits.BitCount());  // the block end
  const LzEntry entry = s.EndEntry(false, false);
  ASSERT_GT(entry.Packed.size(), size_t(4 * BR_BUFFER_SIZE));

  RecordingSource source(entry.Packed);
  PackedStream stream;
  stream.Attach(&source, nullptr);
  stream.PackedLeft = int64_t(entry.Packed.size());
  stream.ShowPercent = false;
  std::vector<uint8_t> out(size_t(entry.DestSize));
  stream.SetMemoryOutput(out.data(), uint32_t(out.size()));
  LzDecoder decoder(&stream);
  decoder.Init();
  decoder.DestSize = entry.DestSize;
  decoder.DecodeEntry(29, false);
  EXPECT_TRUE(out == s.Expect);
  EXPECT_EQ(source.Reads, ExpectedReads(starts, entry.Packed.size()));
}

}  // namespace
