// Volume sets written by the packer and extracted by the extractor inside the
// test process, so that the sanitizers watch the whole road: the split
// writer, the volume switch in the middle of LZ-packed data, solid streams
// that cross volumes, and the comment in front of the first volume. (The
// end-to-end tests run the same through the programs, which the sanitizer
// build cannot do for a self-extracting set.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error_state.h"
#include "extract/extractor.h"
#include "extract/run_options.h"
#include "pack/packer.h"
#include "pack/volume_writer.h"
#include "support/run_process.h"

namespace {

// Each case packs four generated files into a volume set with RunPacker, finds the volumes again
// by stepping through their names, and extracts the set with an Extractor in the same process. The
// extracted files must equal the generated strings byte for byte. The checks on the volume files
// run before extraction, because the extractor writes its files into the same directory. The
// working directory and ErrState belong to the whole process, so the test restores the first and
// resets the second.
std::string Text(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; i++)
    s += "Line " + std::to_string(i % 977) + " of a text that packs well, " +
         std::to_string(i * 31 % 101) + "\n";
  s.resize(size);
  return s;
}

// A xorshift generator gives the same barely compressible bytes for the same seed. A zero state
// would stay zero forever; seed 5 starts at 387276918.
std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  return s;
}

// Label becomes the gtest case name, so it must be unique and alphanumeric. VolumeSize is in bytes
// and limits every volume file.
struct SetCase {
  const char* Label;
  int Level;
  bool Solid;
  bool Old;
  uint64_t VolumeSize;
  bool Comment;
};

class PackedVolumeSet : public testing::TestWithParam<SetCase> {};

TEST_P(PackedVolumeSet, ExtractsToTheSameFiles) {
  const SetCase& c = GetParam();
  voktest::TempDir dir;
  // The second text is a prefix of the first, so a solid stream can match across the files between
  // them.
  const std::vector<std::pair<std::string, std::string>> files = {{"a-text.txt", Text(300000)},
                                                                  {"b-noise.bin", Noise(90000, 5)},
                                                                  {"c-small.txt", "small\n"},
                                                                  {"d-text.txt", Text(120000)}};
  ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "in/set").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  for (const auto& f : files)
    ASSERT_TRUE(voktest::WriteFile(dir / ("in/set/" + f.first), f.second));
  // The comment file lies beside in/set, not inside it, so it is not packed as an entry.
  ASSERT_TRUE(voktest::WriteFile(dir / "in/comment.txt", "The set's comment."));

  pack::PackOptions o;
  o.Output = dir / "out/arc.vok";
  o.Paths = {dir / "in/set"};
  o.Level = c.Level;
  o.Solid = c.Solid;
  o.VolumeSize = c.VolumeSize;
  o.OldVolumeNames = c.Old;
  if (c.Comment) o.CommentFile = dir / "in/comment.txt";
  pack::PackConsole console;
  console.Out = tmpfile();
  console.Err = tmpfile();
  ASSERT_EQ(pack::RunPacker(o, "", console), pack::PX_OK);
  fclose(console.Out);
  fclose(console.Err);

  const std::string first = c.Old ? "arc.vok" : "arc.part1.vok";
  std::vector<std::string> volumes = {first};
  for (std::string name = first;;) {
    if (!pack::NextVolumeName(name, c.Old)) break;
    if (!voktest::FileExists(dir / ("out/" + name))) break;
    volumes.push_back(name);
  }
  // A gap in the numbering would end the loop early and leave more files here than names.
  EXPECT_EQ(voktest::ListTree(dir / "out").size(), volumes.size());
  // Three volumes guarantee a middle one, with a neighbour on both sides.
  ASSERT_GE(volumes.size(), 3u);
  for (const std::string& v : volumes)
    EXPECT_LE(voktest::ReadFile(dir / ("out/" + v)).size(), c.VolumeSize) << v;

  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The archive is given by its bare name, and the files are later expected under out/set.
  ASSERT_EQ(chdir((dir / "out").c_str()), 0);
  ErrState.Reset();
  std::string out, err;
  {
    RunOptions options;
    options.Command = 'X';
    options.Archives.Add(first.c_str(), nullptr);
    options.Masks.Add("*", nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Extractor extractor;
    extractor.Run(&options);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(ErrState.ExitCode, 0);
  // The expected ending is exactly 7 characters long, newline included.
  EXPECT_EQ(out.substr(out.size() - 7), "\nAll OK");
  EXPECT_EQ(out.find("\nThe set's comment.\n") != std::string::npos, c.Comment);
  // Every volume after the first is announced once.
  size_t announced = 0;
  for (size_t at = 0; (at = out.find("\n\nExtracting from ", at)) != std::string::npos; at++)
    announced++;
  // The count includes the line for the first volume, so it equals the number of volumes, not one
  // less.
  EXPECT_EQ(announced, volumes.size());
  for (const auto& f : files)
    EXPECT_EQ(voktest::ReadFile(dir / ("out/set/" + f.first)), f.second) << f.first;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, PackedVolumeSet,
    testing::Values(SetCase{"Packed", 3, false, false, 48 * 1024, false},
                    SetCase{"PackedSolidOldNames", 3, true, true, 40 * 1024, true},
                    SetCase{"StoredWithComment", 0, false, false, 64 * 1024, true},
                    SetCase{"SmallVolumes", 1, true, false, 4 * 1024, false}),
    [](const testing::TestParamInfo<SetCase>& i) { return std::string(i.param.Label); });

}  // namespace
