// Extracting and testing stored entries and directories through the real
// module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_extract_support.h"

using namespace e2e;

namespace {

TEST(ExtractStored, FilesAndDirectoriesWithMissingParents) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  a.File("top.txt", "top level\n")
      .Dir("docs")
      .File("docs\\readme", "read me")
      .File("deep\\er\\x.bin", std::string("\0\1\2\3", 4));
  a.Add(pack::StoredFile("empty", ""), "").End();
  const size_t image = ModuleBytes().size();
  const Result r = RunSfx(a.Bytes(), {}, "", nullptr, 0, [](const voktest::TempDir& d) {
    EXPECT_EQ(voktest::ReadFile(d / "top.txt"), "top level\n");
    EXPECT_EQ(voktest::ReadFile(d / "docs/readme"), "read me");
    EXPECT_EQ(voktest::ReadFile(d / "deep/er/x.bin"), std::string("\0\1\2\3", 4));
    EXPECT_EQ(voktest::ReadFile(d / "empty"), "");
  });
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("top.txt", a.PercentAfter(0, image)) +
                       Created("docs") + Extracted("docs/readme", a.PercentAfter(2, image)) +
                       Created("deep") + Created("deep/er") +
                       Extracted("deep/er/x.bin", a.PercentAfter(3, image)) +
                       Extracted("empty", a.PercentAfter(4, image)) + "\nAll OK\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Tree, (std::vector<std::string>{"deep/", "deep/er/", "deep/er/x.bin", "docs/",
                                              "docs/readme", "empty", "top.txt"}));
}

TEST(ExtractStored, TestCommandWritesNothing) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  a.File("a.txt", "alpha").Dir("d").File("d\\b.txt", "beta").End();
  const size_t image = ModuleBytes().size();
  for (const char* sw : {"-t", "/T"}) {
    const Result r = RunSfx(a.Bytes(), {sw});
    EXPECT_EQ(r.Out, TestHead() + Tested("a.txt", a.PercentAfter(0, image)) + "\nTesting     " +
                         Pad56("d") + "  OK" + Tested("d/b.txt", a.PercentAfter(2, image)) +
                         "\nAll OK\n")
        << sw;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Exit, 0);
    EXPECT_TRUE(r.Tree.empty());
  }
}

}  // namespace
