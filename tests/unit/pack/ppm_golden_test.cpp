// Pinned PPM streams: fixed inputs packed at fixed orders and memory sizes,
// each stream's CRC-32 and length written down when the model was known to
// be right. The encoder and the decoder run one model, so a change to an
// update rule, a constant or the arena's accounting would still round-trip;
// only a comparison with bytes made before the change catches it. Each
// stream is also decoded and compared with its input, and the rows that
// fill their memory are checked to have gone through model restarts, the
// path where a slip in the accounting shows.
//
// A legitimate change of the coded stream (a different repeat finder, say)
// changes these values; a speed change to the model must not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "pack/ppm_encoder.h"
#include "unit/decode/lz_test_harness.h"

namespace {

uint32_t Step(uint32_t& x) {
  x = x * 1103515245 + 12345;
  return x >> 9;
}

// Prose-like lines from a vocabulary that keeps growing, with numbers.
std::vector<uint8_t> Prose(size_t size) {
  std::vector<std::string> words = {"the", "model", "of", "a", "context", "and", "escape"};
  std::vector<uint8_t> out;
  uint32_t x = 2024;
  while (out.size() < size) {
    if (Step(x) % 6 == 0) {
      std::string w;
      for (int n = 2 + int(Step(x) % 9); n > 0; n--) w += char('a' + Step(x) % 26);
      words.push_back(w);
    }
    std::string line;
    for (int n = 3 + int(Step(x) % 9); n > 0; n--) {
      line += words[Step(x) % words.size()];
      line += Step(x) % 7 == 0 ? ", " : " ";
      if (Step(x) % 11 == 0) line += std::to_string(Step(x) % 1000) + " ";
    }
    line += ".\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

// Little-endian records with slowly changing fields and zero padding.
std::vector<uint8_t> Table(size_t size) {
  std::vector<uint8_t> out;
  uint32_t x = 77;
  for (uint32_t i = 0; out.size() < size; i++) {
    const uint32_t v = i * 40 + Step(x) % 16;
    const uint8_t rec[12] = {uint8_t(v),
                             uint8_t(v >> 8),
                             uint8_t(v >> 16),
                             0,
                             uint8_t(i % 7),
                             0,
                             0,
                             0,
                             0x48,
                             0x8B,
                             uint8_t(Step(x)),
                             0xC3};
    out.insert(out.end(), rec, rec + 12);
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Noise(size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = 31337;
  for (auto& b : out) b = uint8_t(Step(x));
  return out;
}

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  return Crc32Update(0xFFFFFFFF, bytes.data(), bytes.size()) ^ 0xFFFFFFFF;
}

TEST(PpmGolden, StreamsStayAsPinned) {
  const std::vector<uint8_t> prose = Prose(400000), table = Table(200000), noise = Noise(60000);
  struct Row {
    const char* name;
    const std::vector<uint8_t>* data;
    int order, megabytes, minMatch;
    bool restarts;  // the model runs out of memory at least once
    size_t size;
    uint32_t crc;
  } const rows[] = {
      {"prose o2 1MB", &prose, 2, 1, 0, false, 144616, 0x6DD2C481},
      {"prose o6 1MB", &prose, 6, 1, 0, true, 100576, 0x466F10B0},
      {"prose o6 8MB matches", &prose, 6, 8, -1, false, 90813, 0xC4FE8D82},
      {"prose o16 1MB", &prose, 16, 1, 0, true, 108041, 0xD2FFA02B},
      {"prose o64 1MB", &prose, 64, 1, 0, true, 108045, 0x772DEE1A},
      {"table o4 1MB", &table, 4, 1, 0, true, 63723, 0x56F4B901},
      {"table o24 1MB", &table, 24, 1, 0, true, 62338, 0x505A1CFB},
      {"noise o6 1MB", &noise, 6, 1, 0, true, 61406, 0x6398A8CC},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PpmEncodeOptions options;
    options.Order = row.order;
    options.Megabytes = row.megabytes;
    options.MinMatch = row.minMatch;
    options.MinRun = row.minMatch;
    std::vector<uint8_t> packed;
    PpmEncoder encoder(&packed);
    ASSERT_TRUE(PpmPackEntry(encoder, row.data->data(), row.data->size(), options, false));
    EXPECT_EQ(packed.size(), row.size);
    EXPECT_EQ(Crc(packed), row.crc);

    LzRunner runner;
    LzEntry entry;
    entry.Packed = packed;
    entry.DestSize = int64_t(row.data->size());
    const LzResult got = runner.Decode(entry);
    EXPECT_TRUE(got.Bytes == *row.data);
    // The first count is the set-up.
    if (row.restarts) {
      EXPECT_GT(runner.Decoder.Ppm.RestartCount, 1u);
    }
  }
}

}  // namespace
