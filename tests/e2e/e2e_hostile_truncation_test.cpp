// Archives of every feature cut short: at every block boundary, inside each
// header (just after its start, inside the fixed head, at its middle and one
// byte before its end) and in the middle of the data behind it. Each cut
// archive is tested (-t) and extracted by the real module and judged by the
// rules of e2e_hostile_support.h. With encrypted headers the block chain
// cannot be read from outside, so the cuts fall on cipher-block boundaries
// and just past them instead.
#include <set>

#include "e2e_hostile_support.h"

namespace {

using hostile::Feature;

std::set<size_t> CutsFor(const std::string& archive, bool encryptedHeaders) {
  std::set<size_t> cuts;
  if (encryptedHeaders) {
    const size_t start = archive.find(std::string("Vok!\x1A\x07\x00", 7)) + 7 + 13;
    for (size_t at = start; at < archive.size(); at += 16) {
      cuts.insert(at);
      cuts.insert(at + 5);
    }
  } else {
    const std::vector<hostile::Block> blocks = hostile::Blocks(archive);
    EXPECT_GE(blocks.size(), 3u);  // marker, archive header, at least one block
    for (size_t i = 0; i < blocks.size(); i++) {
      const hostile::Block& b = blocks[i];
      for (size_t offset :
           {size_t(0), size_t(2), size_t(6), b.HeaderLength / 2, b.HeaderLength - 1})
        cuts.insert(b.Start + offset);
      const size_t next = i + 1 < blocks.size() ? blocks[i + 1].Start : archive.size();
      const size_t dataStart = b.Start + b.HeaderLength;
      if (next > dataStart + 1) cuts.insert(dataStart + (next - dataStart) / 2);
    }
  }
  cuts.insert(archive.size() - 1);
  std::set<size_t> inside;
  for (size_t c : cuts)
    if (c < archive.size()) inside.insert(c);
  return inside;
}

class HostileTruncation : public testing::TestWithParam<const char*> {};

TEST_P(HostileTruncation, EveryCutEndsCleanly) {
  SKIP_UNLESS_MODULE_FITS();
  const Feature& feature = hostile::FeatureNamed(GetParam());
  ASSERT_FALSE(feature.Pieces.empty());
  // The whole archive first: it must extract as the packer made it.
  const std::vector<std::string> whole = hostile::Unchanged(feature);
  hostile::RunAndJudge(feature, whole, {"-t"}, "whole");
  for (size_t piece = 0; piece < feature.Pieces.size(); piece++) {
    const std::string& archive = feature.Pieces[piece].Archive;
    for (size_t cut : CutsFor(archive, feature.EncryptedHeaders && piece == 0)) {
      std::vector<std::string> archives = whole;
      archives[piece] = archive.substr(0, cut);
      const std::string what = "piece " + std::to_string(piece) + " cut at " + std::to_string(cut);
      hostile::RunAndJudge(feature, archives, {"-t"}, what);
      hostile::RunAndJudge(feature, archives, {}, what);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Features, HostileTruncation,
                         testing::Values("stored", "lz", "solid", "x86", "delta", "comment",
                                         "encrypted", "encrypted_headers", "ppm", "volumes"),
                         [](const testing::TestParamInfo<const char*>& instance) {
                           return std::string(instance.param);
                         });

}  // namespace
