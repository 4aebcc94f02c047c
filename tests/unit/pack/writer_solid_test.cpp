// Solid runs in the packer: which files continue the run (EF_SOLID), which
// are stored, and that a stored file inside a run makes the next packed file
// start a new one. The decoder relies on this: a file marked EF_SOLID goes on
// from the window the previous packed files left, which never holds the
// bytes of a stored file.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "e2e/e2e_vokpack_support.h"
#include "pack/packer.h"

namespace {

using namespace pack;
using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

std::string Text(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "entry " + std::to_string(i % 50) + " of a text that repeats\n";
  return s;
}

struct SolidCase {
  const char* label;
  uint64_t slack;
  // Method digit and EF_SOLID per file, in order.
  std::vector<std::pair<char, bool>> entries;
};

TEST(WriterSolid, RunsAcrossIncompressibleFiles) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "s").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", Text(3000)},
      {"b.bin", vokpacktest::Pattern(3000, 9)},  // a little random data in the middle
      {"c.txt", Text(2000)},
      {"d.txt", Text(1000)},
      {"e.bin", vokpacktest::Pattern(5000, 4)},  // random data last: nothing follows
  };
  for (const auto& f : files) ASSERT_TRUE(WriteFile(dir / ("s/" + f.first), f.second));
  const SolidCase cases[] = {
      // The default slack keeps the random file in the run, so the run goes on.
      {"default slack", 1024, {{'1', false}, {'1', true}, {'1', true}, {'1', true}, {'0', false}}},
      // Without slack it is stored, and the file after it begins a new run.
      {"no slack", 0, {{'1', false}, {'0', false}, {'1', false}, {'1', true}, {'0', false}}},
  };
  // On several threads the files are read ahead of the writer, and a new
  // run after the stored file is read again from there: the same archive.
  for (const SolidCase& c : cases) {
    std::string first;
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(c.label) + " on " + std::to_string(threads));
      PackOptions o;
      o.Output = dir / "out.vok";
      o.Paths = {dir / "s"};
      o.Level = 1;
      o.Solid = true;
      o.SolidSlack = c.slack;
      o.Threads = threads;
      PackConsole console;
      ASSERT_EQ(RunPacker(o, "", console), PX_OK);
      const std::string archive = ReadFile(o.Output);
      if (first.empty()) first = archive;
      EXPECT_TRUE(archive == first);
      const vokpacktest::ReadArchive a = vokpacktest::ReadBlocks(archive);
      ASSERT_TRUE(a.Ok);
      EXPECT_EQ(a.ArchiveFlags, 0x08);
      ASSERT_EQ(a.Entries.size(), files.size() + 1);
      for (size_t i = 0; i < files.size(); ++i) {
        const vokpacktest::ReadEntry& e = a.Entries[i + 1];
        SCOPED_TRACE(e.Name);
        EXPECT_TRUE(e.ChecksumOk);
        EXPECT_EQ(e.Method, c.entries[i].first);
        EXPECT_EQ((e.Flags & 0x10) != 0, c.entries[i].second);
        EXPECT_EQ(e.DataCrc, vokpacktest::Crc32(files[i].second));
        EXPECT_EQ(e.PackedSize, e.Data.size());
        if (e.Method == '0') {
          EXPECT_TRUE(e.Data == files[i].second);
        }
      }
    }
  }
}

}  // namespace
