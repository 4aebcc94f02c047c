// The PPM encoder against the module's decoder: round trips of a table of
// inputs and orders with 1 MB of model memory (so that the model restarts
// and halves its weights many times), the order field, the escape choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "unit/decode/lz_test_harness.h"

namespace {

uint32_t Next(uint32_t& x) {
  x = x * 1664525 + 1013904223;
  return x >> 8;
}

// Source-like text: lines of identifiers, numbers and punctuation drawn from
// a growing vocabulary, so that high orders keep finding new contexts.
std::vector<uint8_t> SourceText(size_t size) {
  std::vector<std::string> words = {"int", "return", "struct", "const", "if", "for", "while"};
  std::vector<uint8_t> out;
  uint32_t x = 99;
  while (out.size() < size) {
    if (Next(x) % 5 == 0) {
      std::string w;
      for (int n = 3 + int(Next(x) % 8); n > 0; n--) w += char('a' + Next(x) % 26);
      words.push_back(w);
    }
    std::string line(size_t(Next(x) % 4) * 2, ' ');
    for (int n = 1 + int(Next(x) % 7); n > 0; n--) {
      line += words[Next(x) % words.size()];
      line += " =(;,)+-*"[Next(x) % 9];
      if (Next(x) % 4 == 0) line += std::to_string(Next(x) % 4096);
    }
    line += "\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Noise(size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = 5;
  for (auto& b : out) b = uint8_t(Next(x));
  return out;
}

// Structured binary: records with counters, runs and repeated blocks.
std::vector<uint8_t> Records(size_t size) {
  std::vector<uint8_t> out;
  uint32_t x = 17;
  for (uint32_t i = 0; out.size() < size; i++) {
    const uint8_t rec[8] = {uint8_t(i), uint8_t(i >> 8), 0, 0, uint8_t(Next(x) & 3), 0xFF, 0xFF, 2};
    out.insert(out.end(), rec, rec + 8);
    if (i % 97 == 0) out.insert(out.end(), 300 + Next(x) % 300, uint8_t(i));
    if (i % 131 == 0 && out.size() > 5000) {
      const size_t from = out.size() - 4000 + Next(x) % 1000;
      for (int k = 0; k < 700; k++) out.push_back(out[from + size_t(k)]);
    }
  }
  out.resize(size);
  return out;
}

struct Trip {
  std::vector<uint8_t> Packed;
  LzResult Got;
  uint32_t Restarts = 0, Halves = 0;
  uint32_t EncoderRestarts = 0, EncoderHalves = 0;
};

Trip RoundTrip(const std::vector<uint8_t>& data, const PpmEncodeOptions& options) {
  Trip trip;
  PpmEncoder encoder(&trip.Packed);
  EXPECT_TRUE(PpmPackEntry(encoder, data.data(), data.size(), options, false));
  trip.EncoderRestarts = encoder.Model.RestartCount;
  trip.EncoderHalves = encoder.Model.HalveCount;
  LzRunner runner;
  LzEntry entry;
  entry.Packed = trip.Packed;
  entry.DestSize = int64_t(data.size());
  trip.Got = runner.Decode(entry);
  trip.Restarts = runner.Decoder.Ppm.RestartCount;
  trip.Halves = runner.Decoder.Ppm.HalveCount;
  return trip;
}

TEST(PpmEncoder, RoundTripsInputsAndOrdersWithOneMegabyte) {
  struct Input {
    const char* name;
    std::vector<uint8_t> data;
    bool restarts;  // large and varied enough to fill 1 MB at orders >= 6
  } const inputs[] = {
      {"text", SourceText(1500000), true},
      {"records", Records(400000), false},
      {"noise", Noise(120000), false},
  };
  for (const Input& in : inputs) {
    for (int order : {2, 4, 6, 16, 64}) {
      PpmEncodeOptions options;
      options.Order = order;
      options.Megabytes = 1;
      options.MinMatch = 64;
      options.MinRun = 32;
      const Trip trip = RoundTrip(in.data, options);
      SCOPED_TRACE(std::string(in.name) + " order " + std::to_string(order));
      ASSERT_EQ(trip.Got.Bytes.size(), in.data.size());
      EXPECT_TRUE(trip.Got.Bytes == in.data);
      // The decoder's model went through the very same restarts and halvings.
      EXPECT_EQ(trip.Restarts, trip.EncoderRestarts);
      EXPECT_EQ(trip.Halves, trip.EncoderHalves);
      EXPECT_GT(trip.Halves, 0u);
      if (in.restarts && order >= 6) {
        EXPECT_GT(trip.Restarts, 2u);
      }
    }
  }
}

TEST(PpmEncoder, SmallInputs) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; i++) all[size_t(i)] = uint8_t(i);
  const std::vector<std::vector<uint8_t>> inputs = {{},
                                                    {0},
                                                    {2},
                                                    {2, 2, 2, 2, 2, 2},
                                                    all,
                                                    std::vector<uint8_t>(1000, 2),
                                                    std::vector<uint8_t>(5000, 0xAB)};
  for (const auto& data : inputs) {
    for (int order : {2, 64}) {
      PpmEncodeOptions options;
      options.Order = order;
      options.Megabytes = 1;
      options.MinRun = 4;
      const Trip trip = RoundTrip(data, options);
      EXPECT_EQ(trip.Got.Bytes, data) << data.size() << " order " << order;
    }
  }
}

TEST(PpmEncoder, OrderField) {
  struct {
    int order, field, coded;
  } const rows[] = {{1, 1, 2},    {2, 1, 2},    {6, 5, 6},    {16, 15, 16}, {17, 15, 16},
                    {19, 16, 19}, {21, 16, 19}, {63, 30, 61}, {64, 31, 64}, {99, 31, 64}};
  for (const auto& row : rows) {
    EXPECT_EQ(PpmEncoder::FieldOfOrder(row.order), row.field) << row.order;
    EXPECT_EQ(PpmEncoder::EncodableOrder(row.order), row.coded) << row.order;
  }
}

TEST(PpmEncoder, BlockStartBytes) {
  std::vector<uint8_t> out;
  PpmEncoder enc(&out);
  enc.BeginBlock(true, 64, 256, 2);  // escape unchanged: not sent
  EXPECT_EQ(out, (std::vector<uint8_t>{0xBF, 0xFF}));
  out.clear();
  enc.BeginBlock(true, 6, 1, 0x7E);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xE5, 0x00, 0x7E}));
  out.clear();
  enc.BeginBlock(false, 0, 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x80}));
}

TEST(PpmEncoder, EscapeIsTheRarestByte) {
  std::vector<uint8_t> data;
  for (int c = 0; c < 256; c++) data.insert(data.end(), size_t(c == 0x41 ? 1 : 3), uint8_t(c));
  EXPECT_EQ(PpmEncoder::ChooseEscape(data.data(), data.size()), 0x41);
  data.push_back(0x41);
  data.push_back(0x41);
  EXPECT_EQ(PpmEncoder::ChooseEscape(data.data(), data.size()), 0);  // ties: the lowest
}

// Matches and runs are coded only where they are long enough, never longer
// than the decoder's flush margin allows, and decode to the same bytes.
TEST(PpmEncoder, LongRepeatsBecomeMatchesAndRuns) {
  const std::vector<uint8_t> data = Records(200000);
  PpmEncodeOptions with;
  with.MinMatch = 64;
  with.MinRun = 32;
  PpmEncodeOptions without = with;
  without.MinMatch = 0;
  without.MinRun = 0;
  const Trip a = RoundTrip(data, with);
  const Trip b = RoundTrip(data, without);
  EXPECT_TRUE(a.Got.Bytes == data);
  EXPECT_TRUE(b.Got.Bytes == data);
  EXPECT_NE(a.Packed, b.Packed);
  std::vector<uint8_t> scratch;
  PpmEncoder enc(&scratch);
  enc.BeginBlock(true, 6, 1);
  for (int i = 0; i < 300; i++) ASSERT_TRUE(enc.Literal(i & 0xFF));
  EXPECT_FALSE(enc.Match(260, 100));
  EXPECT_FALSE(enc.Match(31, 100));
  EXPECT_FALSE(enc.Match(40, 1));  // distance 1 is a run
  EXPECT_FALSE(enc.Run(260));
  EXPECT_TRUE(enc.Match(259, 100));
  EXPECT_TRUE(enc.Run(259));
}

}  // namespace

namespace {

LzEntry EntryOf(const std::vector<uint8_t>& packed, size_t size, bool solid) {
  LzEntry entry;
  entry.Packed = packed;
  entry.DestSize = int64_t(size);
  entry.Solid = solid;
  return entry;
}

// Pieces of any size give a stream that decodes to the same bytes.
TEST(PpmEncoder, StreamingInPieces) {
  const std::vector<uint8_t> data = Records(150000);
  PpmEncodeOptions options;
  options.MinMatch = 64;
  options.MinRun = 32;
  for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(100000)}) {
    std::vector<uint8_t> packed;
    PpmEncoder encoder(&packed);
    encoder.BeginEntry(false, options);
    for (size_t at = 0; at < data.size(); at += piece) {
      ASSERT_TRUE(encoder.Encode(data.data() + at, std::min(piece, data.size() - at)));
    }
    ASSERT_TRUE(encoder.Finish());
    LzRunner runner;
    EXPECT_TRUE(runner.Decode(EntryOf(packed, data.size(), false)).Bytes == data) << piece;
  }
}

// Solid entries keep the model and may match into the entries before them,
// as the decoder's window allows; a non-solid entry may not.
TEST(PpmEncoder, SolidEntriesMatchIntoEarlierEntries) {
  const std::vector<uint8_t> first = Noise(30000);
  std::vector<uint8_t> second(first.begin() + 1000, first.begin() + 21000);
  PpmEncodeOptions options;
  options.MinMatch = 64;
  std::vector<uint8_t> packed;
  PpmEncoder encoder(&packed);
  ASSERT_TRUE(PpmPackEntry(encoder, first.data(), first.size(), options, false));
  LzRunner runner;
  ASSERT_TRUE(runner.Decode(EntryOf(packed, first.size(), false)).Bytes == first);

  packed.clear();
  ASSERT_TRUE(PpmPackEntry(encoder, second.data(), second.size(), options, true));
  EXPECT_EQ(packed[0] & 0x20, 0);  // the model goes on
  EXPECT_LT(packed.size(), second.size() / 20);
  EXPECT_TRUE(runner.Decode(EntryOf(packed, second.size(), true)).Bytes == second);

  packed.clear();
  ASSERT_TRUE(PpmPackEntry(encoder, second.data(), second.size(), options, false));
  EXPECT_NE(packed[0] & 0x20, 0);
  EXPECT_GT(packed.size(), second.size() / 2);  // noise, nothing to match
  EXPECT_TRUE(runner.Decode(EntryOf(packed, second.size(), false)).Bytes == second);
}

}  // namespace

#include "pack/filter_encoder.h"

namespace {

// Filter records inside a PPM block (the escape byte, 3 and the record's
// bytes) schedule the filter just as symbol 257 does in LZ blocks: a file
// with fixed-size records goes through the delta filter and comes back.
TEST(PpmEncoder, FilterRecordsThroughEscapeThree) {
  std::vector<uint8_t> file;
  for (uint32_t i = 0; file.size() < 300000; i++) {
    const uint32_t v[2] = {i * 3, 100000 - i * 7};
    file.insert(file.end(), reinterpret_cast<const uint8_t*>(v),
                reinterpret_cast<const uint8_t*>(v) + 8);
  }
  FilterPlan plan;
  ASSERT_TRUE(PlanFilter(pack::FILTER_DELTA, 8, file.data(), int64_t(file.size()), plan));
  std::vector<uint8_t> packed;
  PpmEncoder encoder(&packed);
  PpmEncodeOptions options;
  options.Megabytes = 1;
  encoder.BeginEntry(false, options);
  FilterRecordWriter records;
  FilterFeeder feeder;
  feeder.Context = &encoder;
  int recordCount = 0;
  static int* counter;
  counter = &recordCount;
  feeder.EmitRecord = [](void* c, const uint8_t* p, size_t n) {
    (*counter)++;
    ASSERT_TRUE(static_cast<PpmEncoder*>(c)->FilterRecord(p, n));
  };
  feeder.EmitData = [](void* c, const uint8_t* p, size_t n) {
    ASSERT_TRUE(static_cast<PpmEncoder*>(c)->Encode(p, n));
  };
  feeder.Begin(plan, &records);
  feeder.Add(file.data(), file.size());
  feeder.End();
  ASSERT_TRUE(encoder.Finish());
  EXPECT_GT(recordCount, 1);
  LzRunner runner;
  EXPECT_TRUE(runner.Decode(EntryOf(packed, file.size(), false)).Bytes == file);
}

}  // namespace

namespace {

// An LZ entry between solid PPM entries: what it decoded is in the window,
// and the PPM encoder, told of those bytes, matches into them.
TEST(PpmEncoder, SolidRunWithAnLzEntryBetween) {
  const std::vector<uint8_t> first = Noise(20000);
  const std::vector<uint8_t> middle(first.rbegin(), first.rbegin() + 5000);
  PpmEncodeOptions options;
  options.MinMatch = 64;
  std::vector<uint8_t> packed;
  PpmEncoder encoder(&packed);
  LzRunner runner;
  ASSERT_TRUE(PpmPackEntry(encoder, first.data(), first.size(), options, false));
  ASSERT_TRUE(runner.Decode(EntryOf(packed, first.size(), false)).Bytes == first);

  LzStreamWriter lz;
  lz.Tables(LzStreamWriter::FlatLengths());
  for (uint8_t b : middle) lz.Literal(b);
  lz.EndEntry(true);
  ASSERT_TRUE(runner.Decode(EntryOf(lz.TakeEntry(), middle.size(), true)).Bytes == middle);
  encoder.Remember(middle.data(), middle.size());

  std::vector<uint8_t> third(middle.begin() + 100, middle.begin() + 4100);
  third.insert(third.end(), first.begin(), first.begin() + 300);
  packed.clear();
  ASSERT_TRUE(PpmPackEntry(encoder, third.data(), third.size(), options, true));
  EXPECT_LT(packed.size(), size_t(600));  // matches, not 4,300 bytes of noise
  EXPECT_TRUE(runner.Decode(EntryOf(packed, third.size(), true)).Bytes == third);
}

}  // namespace
