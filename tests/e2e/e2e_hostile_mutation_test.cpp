// Archives of every feature with one byte changed: a fixed-seed set of
// single-byte replacements and single-bit flips, half of them aimed at the
// block headers (where lengths, sizes, flags and names are) and half anywhere
// in the archive, 40 per feature in two shards. Each damaged archive is tested
// (-t) and extracted by the real module and judged by the rules of
// e2e_hostile_support.h.
#include "e2e_hostile_support.h"

namespace {

using hostile::Feature;

const int MUTATIONS_PER_SHARD = 20;

struct MutationCase {
  const char* Feature;
  int Shard;
};

class HostileMutation : public testing::TestWithParam<MutationCase> {};

TEST_P(HostileMutation, EveryDamagedArchiveEndsCleanly) {
  SKIP_UNLESS_MODULE_FITS();
  const MutationCase c = GetParam();
  const Feature& feature = hostile::FeatureNamed(c.Feature);
  ASSERT_FALSE(feature.Pieces.empty());
  const std::vector<std::string> whole = hostile::Unchanged(feature);
  hostile::Random random(uint64_t(std::hash<std::string>()(feature.Name)) * 31 + c.Shard);
  for (int m = 0; m < MUTATIONS_PER_SHARD; m++) {
    const size_t piece = random.Below(feature.Pieces.size());
    const std::string& archive = whole[piece];
    ASSERT_FALSE(archive.empty());
    const std::vector<hostile::Block> blocks =
        feature.EncryptedHeaders ? std::vector<hostile::Block>() : hostile::Blocks(archive);
    size_t at;
    if (m % 2 == 0 && blocks.size() > 1) {
      const hostile::Block& b = blocks[1 + random.Below(blocks.size() - 1)];
      at = b.Start + random.Below(b.HeaderLength);
    } else {
      at = random.Below(archive.size());
    }
    std::vector<std::string> archives = whole;
    std::string& bytes = archives[piece];
    const uint8_t before = uint8_t(bytes[at]);
    uint8_t after;
    if (m % 4 < 2) {
      after = uint8_t(before ^ (1u << random.Below(8)));
    } else {
      static const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
      after = random.Below(3) == 0 ? uint8_t(random.Next()) : values[random.Below(5)];
      if (after == before) after = uint8_t(before ^ 0x40);
    }
    bytes[at] = char(after);
    char what[96];
    snprintf(what, sizeof what, "piece %zu byte %zu %02x -> %02x", piece, at, before, after);
    hostile::RunAndJudge(feature, archives, {"-t"}, what);
    hostile::RunAndJudge(feature, archives, {}, what);
    if (HasFatalFailure()) return;
  }
}

std::vector<MutationCase> Cases() {
  std::vector<MutationCase> cases;
  for (const char* f : {"stored", "lz", "solid", "x86", "delta", "comment", "encrypted",
                        "encrypted_headers", "ppm", "volumes"})
    for (int shard = 0; shard < 2; shard++) cases.push_back({f, shard});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<MutationCase>& instance) {
  return std::string(instance.param.Feature) + "_" + std::to_string(instance.param.Shard);
}

INSTANTIATE_TEST_SUITE_P(Features, HostileMutation, testing::ValuesIn(Cases()), CaseName);

}  // namespace
