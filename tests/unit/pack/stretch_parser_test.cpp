// The stretch form of the LZ encoder: a stretch's tokens depend on its own
// bytes and its history alone, so the run codes the same on every thread
// count and in whatever pieces it comes; and what it codes decodes through
// the module's LzDecoder. Stretches are made small here so that a run of a
// few hundred KiB crosses several.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "pack/lz_encoder.h"
#include "pack/stretch_parser.h"
#include "support/memory_lz_decoder.h"
#include "support/sample_data.h"

namespace {

const uint32_t SMALL_STRETCH = 64 << 10;
const uint32_t SMALL_HISTORY = 32 << 10;

const char* const STRETCH_WORDS[] = {"stretch ", "history ", "of ",      "the ",  "run ",
                                     "window ",  "tokens ",  "match\n",  "and ",  "parse ",
                                     "thread ",  "prices ",  "literal ", "cut, ", "a "};

std::vector<uint8_t> Words(size_t n, uint32_t seed) {
  return voktest::Words(n, seed, STRETCH_WORDS);
}

// Little-endian records with slowly changing fields.
std::vector<uint8_t> Structured(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  uint32_t a = 0, b = 7;
  while (v.size() < n) {
    a += uint32_t(rng() % 3);
    b ^= rng() % 5 == 0 ? 0x100 : 0;
    const uint8_t rec[8] = {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8), 0, 0, 1, 2};
    v.insert(v.end(), rec, rec + 8);
  }
  v.resize(n);
  return v;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

bool SameTokens(const std::vector<LzToken>& a, const std::vector<LzToken>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].Sym != b[i].Sym || a[i].Length != b[i].Length || a[i].Dist != b[i].Dist) return false;
  return true;
}

// The tokens of each stretch of one entry of `data`, stretch by stretch.
std::vector<std::vector<LzToken>> StretchTokensOf(const std::vector<uint8_t>& data, int level,
                                                  int threads) {
  StretchParser parser(level, threads, SMALL_STRETCH, SMALL_HISTORY);
  parser.Data(data.data(), data.size());
  parser.EntryEnd();
  std::vector<std::vector<LzToken>> out;
  StretchTokens t;
  while (parser.Take(true, &t)) {
    if (t.Fresh) out.emplace_back();
    if (out.empty()) ADD_FAILURE() << "tokens before the first stretch";
    if (out.empty()) break;
    out.back().insert(out.back().end(), t.Tokens, t.Tokens + t.Count);
  }
  return out;
}

// A stretch parsed in a run, at a run's start behind the same history, and
// in a run whose other stretches differ: the same tokens. A different
// history changes them, so the comparison can tell.
TEST(StretchParser, AStretchIsParsedApartFromItsNeighbours) {
  const std::vector<uint8_t> p = Words(SMALL_STRETCH, 1), q = Words(SMALL_STRETCH, 2),
                             y = Join(
                                 {Words(SMALL_STRETCH / 2, 3), Structured(SMALL_STRETCH / 2, 4)}),
                             z = Words(SMALL_STRETCH, 5);
  const std::vector<uint8_t> otherP = Structured(SMALL_STRETCH, 6),
                             otherZ = Words(SMALL_STRETCH, 7);
  std::vector<uint8_t> otherQ = q;
  for (size_t i = SMALL_STRETCH - SMALL_HISTORY; i < otherQ.size(); i += 97) otherQ[i] ^= 0x20;
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    SCOPED_TRACE(level);
    const auto inRun = StretchTokensOf(Join({p, q, y, z}), level, 1);
    const auto neighbours = StretchTokensOf(Join({otherP, q, y, otherZ}), level, 3);
    const auto alone = StretchTokensOf(Join({q, y}), level, 2);
    const auto otherHistory = StretchTokensOf(Join({p, otherQ, y, z}), level, 1);
    ASSERT_GE(inRun.size(), 4u);
    ASSERT_GE(neighbours.size(), 4u);
    ASSERT_GE(alone.size(), 2u);
    ASSERT_GE(otherHistory.size(), 4u);
    EXPECT_TRUE(SameTokens(inRun[2], neighbours[2]));
    EXPECT_TRUE(SameTokens(inRun[2], alone[1]));
    EXPECT_FALSE(SameTokens(inRun[2], otherHistory[2]));
  }
}

// One solid run: text, a binary entry with a filter record amid it, bytes
// another coder put into the window, then text with noise; fed whole or in
// odd pieces.
std::vector<uint8_t> PackRun(int level, int threads, size_t piece) {
  LzEncoder enc(level, threads, SMALL_STRETCH, SMALL_HISTORY);
  std::vector<uint8_t> out;
  auto feed = [&](const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += piece)
      enc.Encode(data.data() + at, std::min(piece, data.size() - at));
  };
  const std::vector<uint8_t> record = voktest::RandomBytes(21, 9);
  enc.BeginEntry(false, &out);
  feed(Words(100000, 1));
  enc.Finish();
  enc.BeginEntry(true, &out);
  feed(Structured(40000, 2));
  enc.EncodeFilterRecord(record.data(), record.size());
  feed(Structured(30000, 3));
  enc.SetEndTablesNext(true);
  enc.Finish();
  const std::vector<uint8_t> remembered = Words(30000, 4);
  enc.Remember(remembered.data(), remembered.size());
  enc.BeginEntry(true, &out);
  enc.SetEndTablesNext(false);
  feed(Join({Words(90000, 4), voktest::RandomBytes(10000, 5), Words(20000, 1)}));
  enc.Finish();
  return out;
}

TEST(LzStretchCoding, EveryThreadCountAndPieceSizeGivesTheSameRun) {
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    SCOPED_TRACE(level);
    const std::vector<uint8_t> one = PackRun(level, 1, 1 << 20);
    ASSERT_GT(one.size(), 1000u);
    EXPECT_TRUE(PackRun(level, 2, 1000) == one);
    EXPECT_TRUE(PackRun(level, 7, 1 << 20) == one);
    EXPECT_TRUE(PackRun(level, 7, 4099) == one);
  }
}

// A run of many stretches on few threads, so that stretches wait for the
// coder beyond the bound while others are still parsed, in the two ways the
// packer feeds it: entry by entry (Encode), and ahead of the entries (the
// run's bytes, records and ends read ahead, the entries then coded from
// counts). Whatever waits and whoever parses, the run is that of one
// thread.
struct FedEntry {
  std::vector<uint8_t> Before, After;  // the entry's bytes, a record between
};

std::vector<FedEntry> ManyStretchEntries() {
  std::vector<FedEntry> entries;
  for (uint32_t i = 0; i < 24; i++) {
    FedEntry e;
    // Entries of 2 KiB to 256 KiB: some end inside a stretch, some span several.
    const size_t size = size_t(2048) << (i % 8);
    e.Before = i % 3 == 1 ? Structured(size, i) : Words(size, i);
    if (i % 5 == 2) e.After = Structured(3000 + i, i + 100);
    entries.push_back(e);
  }
  return entries;
}

const std::vector<uint8_t> FED_RECORD = voktest::RandomBytes(17, 21);

// `endsRun`: the last entry says that it ends the run, so that the run's
// last stretch goes to a worker before the coder reaches it.
std::vector<uint8_t> PackEntryByEntry(const std::vector<FedEntry>& entries, int level,
                                      int threads, bool endsRun = false) {
  LzEncoder enc(level, threads, SMALL_STRETCH, SMALL_HISTORY);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < entries.size(); i++) {
    enc.BeginEntry(i != 0, &out);
    enc.Encode(entries[i].Before.data(), entries[i].Before.size());
    if (!entries[i].After.empty()) {
      enc.EncodeFilterRecord(FED_RECORD.data(), FED_RECORD.size());
      enc.Encode(entries[i].After.data(), entries[i].After.size());
    }
    if (endsRun && i + 1 == entries.size()) enc.EndsRun();
    enc.Finish();
  }
  return out;
}

// As the packer's writer does with a run read ahead: pieces of 8 KiB go into
// the parser while the coder waits, the coder takes what is ready.
std::vector<uint8_t> PackFedAhead(const std::vector<FedEntry>& entries, int level, int threads) {
  LzEncoder enc(level, threads, SMALL_STRETCH, SMALL_HISTORY);
  enc.SetFedAhead(true);
  StretchParser& parser = *enc.Parser();
  parser.NewRun();
  struct Piece {
    const std::vector<uint8_t>* Bytes;  // null: the record
    size_t At, Size;
    bool Last;  // the entry ends after it
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < entries.size(); i++) {
    for (const std::vector<uint8_t>* part : {&entries[i].Before, &entries[i].After}) {
      if (part->empty()) continue;
      if (part == &entries[i].After) pieces.push_back({nullptr, 0, 0, false});
      for (size_t at = 0; at < part->size(); at += 8192)
        pieces.push_back({part, at, std::min(size_t(8192), part->size() - at), false});
    }
    pieces.back().Last = true;
  }
  size_t next = 0, entriesFed = 0;
  bool ended = false;
  auto readPiece = [&]() {
    if (next == pieces.size()) {
      if (!ended) parser.EndRun();
      ended = true;
      return false;
    }
    const Piece& p = pieces[next++];
    if (p.Bytes == nullptr) {
      parser.Record(FED_RECORD.data(), FED_RECORD.size());
    } else {
      parser.Data(p.Bytes->data() + p.At, p.Size);
    }
    if (p.Last) {
      parser.EntryEnd();
      entriesFed++;
    }
    return true;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i < entries.size(); i++) {
    enc.BeginEntry(i != 0, &out);
    // Read up to the entry's end, coding the oldest while too many wait.
    while (entriesFed <= i) {
      if (!(enc.Backlogged() && enc.TakeWaiting()) && !readPiece()) break;
      enc.Advance(0);
    }
    enc.Advance(entries[i].Before.size() + entries[i].After.size());
    while (!enc.EntryTokensCoded()) {
      if (enc.Backlogged()) {
        enc.TakeWaiting();
      } else if (!readPiece()) {
        break;
      }
      enc.Advance(0);
    }
    enc.Finish();
  }
  return out;
}

TEST(LzStretchCoding, ManyStretchesWaitingGiveTheSameRunFedEitherWay) {
  const std::vector<FedEntry> entries = ManyStretchEntries();
  size_t total = 0;
  for (const FedEntry& e : entries) total += e.Before.size() + e.After.size();
  ASSERT_GT(total, 20 * size_t(SMALL_STRETCH));  // more stretches than 4 x 3 + 2
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    const std::vector<uint8_t> one = PackEntryByEntry(entries, level, 1);
    ASSERT_GT(one.size(), 1000u);
    EXPECT_TRUE(PackEntryByEntry(entries, level, 1, true) == one);
    for (int threads : {2, 3}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(PackEntryByEntry(entries, level, threads) == one);
      EXPECT_TRUE(PackEntryByEntry(entries, level, threads, true) == one);
      EXPECT_TRUE(PackFedAhead(entries, level, threads) == one);
    }
  }
}

// Solid entries across several stretches, then a non-solid one, decoded by
// the module's decoder as the extractor runs them.
TEST(LzStretchCoding, RunsDecodeToTheirInput) {
  const std::vector<std::vector<uint8_t>> entries = {
      Words(150000, 11),
      Structured(90000, 12),
      Join({Words(70000, 13), voktest::RandomBytes(20000, 14), Words(70000, 11)}),
      std::vector<uint8_t>(70000, 'z'),
  };
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(level) + " on " + std::to_string(threads));
      LzEncoder enc(level, threads, SMALL_STRETCH, SMALL_HISTORY);
      voktest::MemoryLzDecoder dec;
      for (size_t i = 0; i < entries.size(); i++) {
        const bool solid = i != 0 && i != 3;
        std::vector<uint8_t> out;
        enc.BeginEntry(solid, &out);
        enc.Encode(entries[i].data(), entries[i].size());
        enc.Finish();
        EXPECT_EQ(enc.EntryInput(), int64_t(entries[i].size()));
        EXPECT_LT(out.size(), entries[i].size() / 2 + 25000) << i;
        EXPECT_TRUE(dec.Decode(out, entries[i].size(), solid) == entries[i]) << i;
      }
    }
  }
}

}  // namespace
