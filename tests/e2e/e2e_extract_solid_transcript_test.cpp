// The whole transcript of a solid LZ tree extracted with an overwrite
// question answered Yes, one answered No, a CRC error and a write error in
// the middle, and a user break at the write error's question: both streams
// in one file, in the order written, the exit code and the tree left behind.
//
// The expected text is the one the module printed before its writes were
// overlapped with decoding, kept here as it was: whatever runs ahead of the
// writes, nothing may show earlier or later than it did. The program is
// padded to a fixed size so that the percentages do not move with the
// module's size; they do move if the encoder's output changes.
//
// The write error comes from a file-size limit of 12 KiB: the file that grows
// past it is smaller than the output buffer, so its bytes reach the system
// only when it is closed, after its " OK" (the question follows the line).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "e2e_extract_support.h"
#include "pack/lz_encoder.h"
#include "support/sample_data.h"

using namespace e2e;

namespace {

// The files' words: text that packs well.
const char* const WORDS[] = {"extract ", "window ", "solid ",  "entry ", "block\n",
                             "table ",   "match ",  "volume ", "the ",   "of "};

struct TreeFile {
  const char* Name;
  size_t Size;
  bool BadCrc;
};

// In archive order. keep.txt and old.txt exist before the run; grow.bin
// passes the size limit; the files after it are never reached.
const TreeFile TREE[] = {
    {"tree/a01.txt", 700, false},  {"tree/a02.txt", 3000, false},   {"tree/a03.txt", 150, false},
    {"tree/a04.txt", 9000, false}, {"tree/keep.txt", 2500, false},  {"tree/b01.txt", 4000, false},
    {"tree/b02.txt", 64, false},   {"tree/b03.txt", 11000, false},  {"tree/bad.txt", 5000, true},
    {"tree/c01.txt", 1200, false}, {"tree/old.txt", 3300, false},   {"tree/c02.txt", 8000, false},
    {"tree/c03.txt", 10, false},   {"tree/grow.bin", 20000, false}, {"tree/d01.txt", 6000, false},
    {"tree/d02.txt", 900, false},
};

void BuildTree(ArchiveBuild& a, std::vector<std::string>* contents) {
  a.Dir("tree");
  LzEncoder encoder(3);
  std::vector<uint8_t> packed;
  uint32_t seed = 1;
  bool first = true;
  for (const TreeFile& f : TREE) {
    const std::string data = voktest::AsText(voktest::Words(f.Size, seed++, WORDS));
    contents->push_back(data);
    packed.clear();
    encoder.BeginEntry(!first, &packed);
    encoder.Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    encoder.Finish();
    pack::EntrySpec desc;
    desc.Name = f.Name;
    desc.Method = '3';
    desc.Version = pack::VERSION_PACKED;
    desc.Size = data.size();
    desc.DataCrc = pack::DataCrc32(data.data(), data.size()) ^ (f.BadCrc ? 1u : 0u);
    if (!first) desc.Flags = pack::EF_SOLID;
    a.Add(desc, std::string(packed.begin(), packed.end()));
    first = false;
  }
  a.End();
}

TEST(SolidTreeTranscript, QuestionsErrorsAndBreakKeepTodaysOrderAndTree) {
  SKIP_UNLESS_MODULE_FITS();
  std::vector<std::string> contents;
  ArchiveBuild archive(AF_SOLID);
  BuildTree(archive, &contents);

  voktest::TempDir dir;
  std::string image = ModuleBytes();
  image.resize(SCAN_LIMIT, '\0');
  ASSERT_TRUE(voktest::WriteFile(dir / PROGRAM, image + archive.Bytes()));
  chmod((dir / PROGRAM).c_str(), 0755);
  ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
  ASSERT_TRUE(voktest::WriteFile(dir / "tree/keep.txt", "old keep"));
  ASSERT_TRUE(voktest::WriteFile(dir / "tree/old.txt", "old old"));

  // The percentage after entry i of the archive (the directory is entry 0).
  const size_t padded = image.size();
  const auto at = [&](size_t i) { return archive.PercentAfter(i, padded); };
  const std::string beforeBreak =
      ExtractHead() + Extracted("tree/a01.txt", at(1)) + Extracted("tree/a02.txt", at(2)) +
      Extracted("tree/a03.txt", at(3)) + Extracted("tree/a04.txt", at(4)) +
      "\n"
      "\ntree/keep.txt already exists. Overwrite it ?"
      "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit " +
      Extracted("tree/keep.txt", at(5)) + Extracted("tree/b01.txt", at(6)) +
      Extracted("tree/b02.txt", at(7)) + Extracted("tree/b03.txt", at(8)) +
      StartedLine("Extracting  ", "tree/bad.txt", at(9)) + "\ntree/bad.txt         - CRC failed" +
      Extracted("tree/c01.txt", at(10)) +
      "\n"
      "\ntree/old.txt already exists. Overwrite it ?"
      "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit " +
      Skipped("tree/old.txt", at(11)) + Extracted("tree/c02.txt", at(12)) +
      Extracted("tree/c03.txt", at(13)) + Extracted("tree/grow.bin", at(14)) +
      "\nWrite error in the file tree/grow.bin [R]etry, [A]bort ";
  const BrokenRun run = RunAndBreak(dir, {}, "y\nn\n", beforeBreak, 12 * 1024);

  ASSERT_TRUE(WIFEXITED(run.Status));
  EXPECT_EQ(WEXITSTATUS(run.Status), 255);
  EXPECT_EQ(run.Console, beforeBreak + "\nUser break\n");

  // Written: everything before bad.txt, keep.txt replaced; bad.txt (damaged)
  // and grow.bin (broken off) removed; old.txt kept; nothing after grow.bin.
  EXPECT_EQ(voktest::ListTree(dir.Path()),
            (std::vector<std::string>{
                PROGRAM, "tree/", "tree/a01.txt", "tree/a02.txt", "tree/a03.txt", "tree/a04.txt",
                "tree/b01.txt", "tree/b02.txt", "tree/b03.txt", "tree/c01.txt", "tree/c02.txt",
                "tree/c03.txt", "tree/keep.txt", "tree/old.txt"}));
  for (size_t i = 0; i < contents.size(); i++) {
    const std::string name = TREE[i].Name;
    if (!voktest::FileExists(dir / name)) continue;
    const std::string expected = name == "tree/old.txt" ? "old old" : contents[i];
    EXPECT_TRUE(voktest::ReadFile(dir / name) == expected) << name;
  }
}

}  // namespace
