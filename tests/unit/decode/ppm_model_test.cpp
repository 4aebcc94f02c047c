// PpmModel: the block start's fields, the model's life across blocks, its
// restarts, and corrupt data under the sanitizers.
#include <gtest/gtest.h>

#include <vector>

#include "decode/ppm_model.h"
#include "pack/ppm_encoder.h"
#include "support/sample_data.h"
#include "unit/decode/ppm_harness.h"

namespace {

// A block start followed by enough bytes for the range decoder.
std::vector<uint8_t> BlockStart(std::vector<uint8_t> head) {
  for (int i = 0; i < 8; i++) head.push_back(0);
  return head;
}

// Deterministic text-like bytes: words of a small vocabulary.
const char* const VOCABULARY[] = {
    "the ", "model ",       "context ", "of ",     "escape ", "order ", "byte\n", "and ",
    "a ",   "{ x = y; }\n", "int ",     "return ", "while ",  "0x7f ",  "(",      ") "};

std::vector<uint8_t> Words(size_t size, uint32_t seed) {
  return voktest::LcgWords(size, seed, VOCABULARY);
}

TEST(PpmModel, OrderField) {
  struct {
    int field, order;
  } const rows[] = {{0, 1}, {1, 2}, {5, 6}, {15, 16}, {16, 19}, {17, 22}, {30, 61}, {31, 64}};
  for (const auto& row : rows) EXPECT_EQ(PpmModel::OrderOfField(row.field), row.order) << row.field;
}

TEST(PpmModel, BlockStartFields) {
  struct Row {
    std::vector<uint8_t> head;
    bool ok;
    uint32_t megabytes;
    int order;
    int escape;
  } const rows[] = {
      {{0xA5, 0x00}, true, 1, 6, 2},           // bit 5: order 6, memory byte 0 = 1 MB
      {{0xBF, 0xFF}, true, 256, 64, 2},        // field 31 = order 64, 255 = 256 MB
      {{0xB0, 0x03}, true, 4, 19, 2},          // field 16 = order 19
      {{0xAF, 0x00}, true, 1, 16, 2},          // field 15 = order 16
      {{0xE5, 0x00, 0x7E}, true, 1, 6, 0x7E},  // bit 6: a new escape byte
      {{0xA0, 0x00}, false, 0, 0, 2},          // field 0 = order 1: no model
      {{0x80}, false, 0, 0, 2},                // continuation with no model
      {{0xC0, 0x33}, false, 0, 0, 2},          // the same, escape byte not read
  };
  for (const Row& row : rows) {
    PpmMemoryInput in(BlockStart(row.head));
    PpmModel model;
    int escape = 2;
    EXPECT_EQ(model.BeginBlock(in.Input, escape), row.ok) << int(row.head[0]);
    EXPECT_EQ(model.Arena.Size(), row.megabytes << 20) << int(row.head[0]);
    EXPECT_EQ(escape, row.escape) << int(row.head[0]);
    if (row.ok) {
      EXPECT_EQ(model.OrderLimit, row.order);
      EXPECT_EQ(in.Reader.BytePos, int(row.head.size()) + 4);  // the coder took 4 bytes
    }
  }
}

TEST(PpmModel, OrderOneReleasesTheMemory) {
  PpmMemoryInput in(BlockStart({0xA5, 0x00, 0, 0, 0, 0, 0xA0, 0x00}));
  PpmModel model;
  int escape = 2;
  ASSERT_TRUE(model.BeginBlock(in.Input, escape));
  EXPECT_FALSE(model.BeginBlock(in.Input, escape));
  EXPECT_EQ(model.Arena.Size(), 0u);
  EXPECT_FALSE(model.BeginBlock(in.Input, escape));  // and nothing to continue
}

TEST(PpmModel, SameSizeKeepsTheMemoryButStartsAfresh) {
  const std::vector<uint8_t> text = Words(20000, 1);
  std::vector<uint8_t> packed;
  PpmEncoder encoder(&packed);
  encoder.BeginBlock(true, 6, 1);
  ASSERT_TRUE(encoder.EncodeData(text.data(), text.size(), PpmEncodeOptions()));
  ASSERT_TRUE(encoder.EndToNextBlock());
  encoder.BeginBlock(true, 6, 1);
  ASSERT_TRUE(encoder.EncodeData(text.data(), text.size(), PpmEncodeOptions()));
  ASSERT_TRUE(encoder.EndEntry());

  PpmMemoryInput in(packed);
  PpmModel model;
  int escape = 2;
  ASSERT_TRUE(model.BeginBlock(in.Input, escape));
  std::vector<uint8_t> out;
  EXPECT_EQ(DecodePpmSymbols(model, escape, out), 0);
  const uint8_t* const memory = model.Arena.Memory();
  ASSERT_GT(model.Arena.TextPos, model.Arena.HeapBase);
  ASSERT_TRUE(model.BeginBlock(in.Input, escape));
  EXPECT_EQ(model.Arena.Memory(), memory);
  EXPECT_EQ(model.Arena.TextPos, model.Arena.HeapBase);
  EXPECT_EQ(model.RestartCount, 2u);
  EXPECT_EQ(DecodePpmSymbols(model, escape, out), 2);
  EXPECT_EQ(out.size(), 2 * text.size());
  EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin() + long(text.size())));
}

// After a restart inside Learn the next symbol starts from a fresh order-0
// context with every mask cleared.
TEST(PpmModel, RestartLeavesAFreshModel) {
  const std::vector<uint8_t> text = Words(400000, 7);
  std::vector<uint8_t> packed;
  PpmEncoder encoder(&packed);
  encoder.BeginBlock(true, 16, 1);
  PpmModel& model = encoder.Model;
  uint32_t restarts = model.RestartCount;
  int seen = 0;
  for (size_t i = 0; i < text.size() && seen < 3; i++) {
    ASSERT_TRUE(encoder.Literal(text[i]));
    if (model.RestartCount == restarts) continue;
    restarts = model.RestartCount;
    seen++;
    const uint8_t* const ctx = model.Arena.At(model.Current);
    EXPECT_EQ(model.Current, model.Deepest);
    EXPECT_EQ(PpmLoad16(ctx + CTX_CHAR_COUNT), 256u);
    EXPECT_EQ(PpmLoad32(ctx + CTX_PARENT), 0u);
    for (int c = 0; c < 256; c++) ASSERT_EQ(model.Open[c], 0xFF) << c;
    EXPECT_EQ(model.OrderDrop, model.OrderLimit);
  }
  EXPECT_EQ(seen, 3);
}

// DecodeRun gives the bytes DecodeByte gives and stops where a caller asking
// byte by byte would: after `count` bytes, once the input's bit position
// reaches stopBit, or after a refill (which moves the input); an escape ends
// it unstored. A twin model decodes the same stream byte by byte beside it.
TEST(PpmModel, RunsStopWhereByteByByteDecodingWould) {
  // Words with a random letter in every 8th place: enough packed bytes for
  // the input to be refilled on the way.
  std::vector<uint8_t> text = Words(300000, 5);
  uint32_t seed = 3;
  for (size_t i = 0; i < text.size(); i += 8) {
    seed = seed * 1664525 + 1013904223;
    text[i] = uint8_t('a' + (seed >> 24) % 26);
  }
  PpmEncodeOptions options;
  options.Megabytes = 1;
  options.MinMatch = 0;
  options.MinRun = 0;
  const std::vector<uint8_t> packed = PpmPackEntry(text.data(), text.size(), options);
  ASSERT_GT(packed.size(), size_t(2 * BR_BUFFER_SIZE));
  PpmMemoryInput twinIn(packed), runIn(packed);
  PpmModel twin, run;
  int twinEscape = 2, runEscape = 2;
  ASSERT_TRUE(twin.BeginBlock(twinIn.Input, twinEscape));
  ASSERT_TRUE(run.BeginBlock(runIn.Input, runEscape));
  const uint32_t mask = 4095;  // a small ring, so that runs wrap
  std::vector<uint8_t> ring(mask + 1);
  std::vector<uint8_t> got;
  int pos = 4000;
  int end = PPM_RUN_PAUSED;
  bool sawRefill = false, sawStopBit = false;
  for (uint32_t x = 1; end == PPM_RUN_PAUSED;) {
    x = x * 1664525 + 1013904223;
    const int count = 1 + int((x >> 8) % 700);
    const int here = runIn.Reader.BytePos * 8 + runIn.Reader.BitPos;
    ASSERT_EQ(here, twinIn.Reader.BytePos * 8 + twinIn.Reader.BitPos);
    const int stopBit = (x & 1) ? here + 8 * int((x >> 20) % 300) + 1 : 0x7FFFFFFF;

    std::vector<uint8_t> want;
    int wantEnd;
    twinIn.Input.Refilled = false;
    for (;;) {
      const int c = twin.DecodeByte();
      if (c < 0 || c == twinEscape) {
        wantEnd = c;
        break;
      }
      want.push_back(uint8_t(c));
      const bool atStop = twinIn.Reader.BytePos * 8 + twinIn.Reader.BitPos >= stopBit;
      if (int(want.size()) == count || atStop || twinIn.Input.Refilled) {
        sawRefill |= twinIn.Input.Refilled;
        sawStopBit |= atStop && int(want.size()) < count;
        wantEnd = PPM_RUN_PAUSED;
        break;
      }
    }

    const int start = pos;
    end = run.DecodeRun(ring.data(), mask, pos, count, runEscape, stopBit);
    ASSERT_EQ(end, wantEnd);
    ASSERT_EQ(uint32_t(pos - start) & mask, want.size());
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(ring[(start + i) & mask], want[i]) << i;
    got.insert(got.end(), want.begin(), want.end());
  }
  EXPECT_EQ(end, runEscape);
  EXPECT_EQ(run.DecodeByte(), 2);  // the end of the entry
  EXPECT_TRUE(got == text);
  EXPECT_TRUE(sawRefill);
  EXPECT_TRUE(sawStopBit);
}

// Corrupt data: garbage behind a sound block start, and bit flips in a sound
// stream. The decoder must stay inside its memory (the sanitizer build
// checks), give only bytes or -1, and be deterministic.
std::vector<int> DecodeAll(const std::vector<uint8_t>& packed, size_t limit) {
  PpmMemoryInput in(packed);
  PpmModel model;
  int escape = 2;
  std::vector<int> got;
  if (!model.BeginBlock(in.Input, escape)) return got;
  while (got.size() < limit) {
    const int c = model.DecodeByte();
    got.push_back(c);
    if (c < 0) break;
  }
  return got;
}

// The same through DecodeRun in runs of 1 to 100 bytes, with no escape byte.
std::vector<int> DecodeAllInRuns(const std::vector<uint8_t>& packed, size_t limit) {
  PpmMemoryInput in(packed);
  PpmModel model;
  int escape = 2;
  std::vector<int> got;
  if (!model.BeginBlock(in.Input, escape)) return got;
  std::vector<uint8_t> ring(256);
  int pos = 0;
  for (uint32_t x = 9; got.size() < limit;) {
    x = x * 1664525 + 1013904223;
    const int start = pos;
    const int end = model.DecodeRun(ring.data(), 255, pos, 1 + int((x >> 8) % 100), -2, 0x7FFFFFFF);
    for (int i = start; i != pos; i = (i + 1) & 255) got.push_back(ring[size_t(i)]);
    if (end != PPM_RUN_PAUSED) {
      got.push_back(end);
      break;
    }
  }
  if (got.size() > limit) got.resize(limit);
  return got;
}

TEST(PpmModel, CorruptDataStaysInBounds) {
  const std::vector<uint8_t> text = Words(60000, 3);
  for (int order : {2, 6, 64}) {
    PpmEncodeOptions options;
    options.Order = order;
    options.Megabytes = 1;
    const std::vector<uint8_t> sound = PpmPackEntry(text.data(), text.size(), options);
    ASSERT_FALSE(sound.empty());
    uint32_t x = uint32_t(order);
    for (int trial = 0; trial < 12; trial++) {
      std::vector<uint8_t> bad = sound;
      x = x * 1664525 + 1013904223;
      if (trial < 4) {
        // Garbage after the block start.
        for (size_t i = 6 + trial; i < bad.size(); i++) {
          x = x * 1664525 + 1013904223;
          bad[i] = uint8_t(x >> 24);
        }
      } else {
        for (int k = 0; k < trial; k++) {
          x = x * 1664525 + 1013904223;
          bad[6 + (x >> 8) % (bad.size() - 6)] ^= uint8_t(1 << (x & 7));
        }
      }
      const std::vector<int> first = DecodeAll(bad, 200000);
      for (int c : first) ASSERT_TRUE(c >= -1 && c <= 255);
      EXPECT_EQ(DecodeAll(bad, 200000), first) << order << " " << trial;
      EXPECT_EQ(DecodeAllInRuns(bad, 200000), first) << order << " " << trial;
    }
  }
}

}  // namespace
