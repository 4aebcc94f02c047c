// What vokpack writes: a real tree packed by the built program and read back
// field by field with the independent reader of e2e_vokpack_support.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/name_decoder.h"
#include "base/module_signature.h"
#include "e2e_vokpack_support.h"
#include "pack/wide_name_encoder.h"

namespace {

using namespace vokpacktest;
using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

// The wide name of a name field (narrow name, 0x00, encoded form), as the
// module decodes it.
std::u16string ModuleWideName(const std::string& field) {
  const size_t zero = field.find('\0');
  std::string ref = field;
  ref.push_back('\0');
  const std::string enc = zero == std::string::npos ? std::string() : field.substr(zero + 1);
  WideChar out[1024];
  NameDecoder decoder;
  decoder.Decode(reinterpret_cast<const uint8_t*>(ref.data()), ref.size(),
                 reinterpret_cast<const uint8_t*>(enc.data()), enc.size(), out, 1024);
  std::u16string result;
  for (size_t i = 0; i < 1024 && out[i] != 0; ++i) result.push_back(out[i]);
  return result;
}

const time_t BASE_TIME = 1262349296;  // early January 2010 (an even second)

// A source tree with files, an empty directory, a deep path, a non-ASCII
// name, an empty file and a file larger than the packer's buffer.
struct SourceTree {
  struct Item {
    std::string rel;   // path below the work directory
    std::string name;  // expected archive name
    bool dir;
    std::string data;
  };
  std::vector<Item> items;  // in the expected archive order

  explicit SourceTree(const TempDir& work) {
    const std::string e = "r\xC3\xA9sum\xC3\xA9.txt";
    items = {
        {"tree", "tree", true, ""},
        {"tree/a.txt", "tree\\a.txt", false, "hello\n"},
        {"tree/big.bin", "tree\\big.bin", false, Pattern((1 << 20) * 2 + 12345, 7)},
        {"tree/empty", "tree\\empty", true, ""},
        {"tree/" + e, "tree\\" + e, false, "accent"},
        {"tree/sub", "tree\\sub", true, ""},
        {"tree/sub/deep", "tree\\sub\\deep", true, ""},
        {"tree/sub/deep/deeper", "tree\\sub\\deep\\deeper", true, ""},
        {"tree/sub/deep/deeper/f.bin", "tree\\sub\\deep\\deeper\\f.bin", false, Pattern(3000, 3)},
        {"tree/zero", "tree\\zero", false, ""},
    };
    for (const Item& it : items) {
      if (it.dir) {
        EXPECT_TRUE(MakeDir(work / it.rel, it.rel == "tree/empty" ? 0700 : 0755));
      } else {
        EXPECT_TRUE(WriteFile(work / it.rel, it.data));
      }
    }
    EXPECT_EQ(chmod((work / "tree/a.txt").c_str(), 0640), 0);
    EXPECT_EQ(chmod((work / "tree/sub/deep/deeper/f.bin").c_str(), 0755), 0);
    // Times last, deepest first, as writing a child changes its directory.
    for (size_t i = items.size(); i-- > 0;) {
      EXPECT_TRUE(SetTime(work / items[i].rel, BASE_TIME + 2 * 3600 * static_cast<time_t>(i) + 1));
    }
  }
};

TEST(VokpackArchive, EveryEntryOfATreeInSortedOrderWithItsFields) {
  TempDir work;
  SourceTree tree(work);
  const auto r = Vokpack({"-m0", "--no-solid", "out.vok", "tree"}, work.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");  // stderr is a pipe: no progress line

  const ReadArchive a = ReadBlocks(ReadFile(work / "out.vok"));
  ASSERT_TRUE(a.Ok);
  EXPECT_EQ(a.ArchiveFlags, 0);
  EXPECT_EQ(a.Trailing, 0u);
  ASSERT_EQ(a.Entries.size(), tree.items.size());
  for (size_t i = 0; i < tree.items.size(); ++i) {
    const auto& want = tree.items[i];
    const ReadEntry& got = a.Entries[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.Kind, 0x74);
    EXPECT_TRUE(got.ChecksumOk);
    EXPECT_EQ(got.Name, want.name);
    const bool ascii = want.name.find('\xC3') == std::string::npos;
    EXPECT_EQ((got.Flags & 0x200) != 0, !ascii);  // wide twin only for the non-ASCII name
    EXPECT_EQ(got.NameField.size() > got.Name.size(), !ascii);
    if (!ascii) {
      // The wide twin, decoded by the module's own decoder, is the name's UTF-16 form.
      std::u16string wide;
      ASSERT_TRUE(pack::Utf8ToUtf16(want.name, wide));
      EXPECT_EQ(ModuleWideName(got.NameField), wide);
    }
    EXPECT_EQ(got.Flags & 0xE0, want.dir ? 0xE0 : 0);
    EXPECT_EQ(got.Flags & ~0x2E0, 0);
    EXPECT_EQ(got.Host, 3);
    EXPECT_EQ(got.Attributes, ModeOf(work / want.rel));
    EXPECT_EQ(got.ModTime, ExpectedDosTime(BASE_TIME + 2 * 3600 * static_cast<time_t>(i) + 1));
    EXPECT_EQ(got.Version, 20);
    EXPECT_EQ(got.Method, '0');
    EXPECT_EQ(got.Size, want.data.size());
    EXPECT_EQ(got.PackedSize, want.data.size());
    EXPECT_TRUE(got.Data == want.data);
    EXPECT_EQ(got.DataCrc, want.dir ? 0u : Crc32(want.data));
  }
  EXPECT_EQ(a.Entries[1].Attributes, 0x81A0u);  // rw-r-----
  EXPECT_EQ(a.Entries[3].Attributes, 0x41C0u);  // rwx------ directory
}

TEST(VokpackArchive, PathForms) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "d"));
  ASSERT_TRUE(MakeDir(work / "d/in"));
  ASSERT_TRUE(WriteFile(work / "d/in/x", "x"));
  ASSERT_TRUE(WriteFile(work / "d/y", "y"));
  ASSERT_TRUE(WriteFile(work / "top.txt", "t"));
  ASSERT_TRUE(MakeDir(work / "e"));
  ASSERT_TRUE(MakeDir(work / "e/in"));
  ASSERT_TRUE(WriteFile(work / "e/in/z", "z"));
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    std::string workDir;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a file alone: its last component", {"d/in/x"}, work.Path(), {"x"}},
      {"a directory with a trailing slash",
       {"d/"},
       work.Path(),
       {"d", "d\\in", "d\\in\\x", "d\\y"}},
      {"an absolute directory keeps its last component", {work / "d/in"}, "/", {"in", "in\\x"}},
      {"'.' packs the contents only", {"."}, work / "d", {"in", "in\\x", "y"}},
      {"the same directory twice is packed once", {"d/in", "d/in/"}, work.Path(), {"in", "in\\x"}},
      {"two directories of one name merge",
       {"d/in", "e/in"},
       work.Path(),
       {"in", "in\\x", "in\\z"}},
      {"several PATHs in the order given",
       {"top.txt", "d/in", "d/y"},
       work.Path(),
       {"top.txt", "in", "in\\x", "y"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = work / ("o" + std::to_string(n++) + ".vok");
    std::vector<std::string> args{out};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const auto r = Vokpack(args, c.workDir);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const ReadArchive a = ReadBlocks(ReadFile(out));
    ASSERT_TRUE(a.Ok);
    std::vector<std::string> names;
    for (const ReadEntry& e : a.Entries) names.push_back(e.Name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(VokpackArchive, SolidSetsTheArchiveFlagAndTheEntriesAfterTheFirstFile) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "s"));
  for (const char* f : {"s/1", "s/2", "s/3"}) ASSERT_TRUE(WriteFile(work / f, f));
  const auto r = Vokpack({"--solid", "-m0", "out.vok", "s"}, work.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const ReadArchive a = ReadBlocks(ReadFile(work / "out.vok"));
  ASSERT_TRUE(a.Ok);
  EXPECT_EQ(a.ArchiveFlags, 0x08);
  ASSERT_EQ(a.Entries.size(), 4u);
  const uint16_t solid[] = {0xE0, 0, 0x10, 0x10};  // directory, first file, then solid
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a.Entries[i].Flags, solid[i]) << i;
}

// Text that compresses: lines that repeat with small changes.
std::string Text(int lines, int seed) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    s += "line " + std::to_string(i % 37) + " of sample " + std::to_string(seed) +
         ": the quick brown fox jumps over the lazy dog\n";
  }
  return s;
}

struct PackedCase {
  const char* label;
  std::vector<std::string> options;
  uint16_t archiveFlags;
  // Per file in order: the method digit and whether EF_SOLID is set.
  std::vector<std::pair<char, bool>> entries;
};

// Compressible files are packed at the level asked for, with the 4 MiB
// dictionary class; incompressible and empty ones are stored, except that
// inside a solid run incompressible data stays packed to keep the run going
// (writer_solid_test.cpp covers the stored case inside a run).
TEST(VokpackArchive, PackedEntriesAndStoredFallback) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "s"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", Text(2000, 1)}, {"b.txt", Text(1500, 2)}, {"c.bin", Pattern(200000, 5)},
      {"d.txt", Text(1000, 3)}, {"e.txt", Text(10, 4)},   {"f.txt", ""},
  };
  for (const auto& f : files) ASSERT_TRUE(WriteFile(work / ("s/" + f.first), f.second));
  const PackedCase cases[] = {
      // A directory is one solid run by default.
      {"default level",
       {},
       0x08,
       {{'3', false}, {'3', true}, {'3', true}, {'3', true}, {'3', true}, {'0', false}}},
      // --no-solid: one run per file.
      {"-m5 --no-solid",
       {"-m5", "--no-solid"},
       0,
       {{'5', false}, {'5', false}, {'0', false}, {'5', false}, {'5', false}, {'0', false}}},
      // The last of --solid and --no-solid holds.
      {"--solid --no-solid",
       {"--solid", "--no-solid"},
       0,
       {{'3', false}, {'3', false}, {'0', false}, {'3', false}, {'3', false}, {'0', false}}},
      // The random file stays packed inside the run (it grows by less than
      // the slack the packer allows there), so the run goes on through it.
      {"-m1 solid",
       {"-m1", "--solid"},
       0x08,
       {{'1', false}, {'1', true}, {'1', true}, {'1', true}, {'1', true}, {'0', false}}},
  };
  int n = 0;
  for (const PackedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = work / ("p" + std::to_string(n++) + ".vok");
    std::vector<std::string> args = c.options;
    args.push_back(out);
    args.push_back("s");
    const auto r = Vokpack(args, work.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const ReadArchive a = ReadBlocks(ReadFile(out));
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.ArchiveFlags, c.archiveFlags);
    ASSERT_EQ(a.Entries.size(), files.size() + 1);
    for (size_t i = 0; i < files.size(); ++i) {
      const ReadEntry& e = a.Entries[i + 1];
      const std::string& data = files[i].second;
      SCOPED_TRACE(e.Name);
      EXPECT_TRUE(e.ChecksumOk);
      EXPECT_EQ(e.Method, c.entries[i].first);
      EXPECT_EQ((e.Flags & 0x10) != 0, c.entries[i].second);
      EXPECT_EQ(e.Size, data.size());
      EXPECT_EQ(e.DataCrc, Crc32(data));
      EXPECT_EQ(e.PackedSize, e.Data.size());
      if (e.Method == '0') {
        EXPECT_EQ(e.Version, 20);
        EXPECT_EQ(e.Flags & 0xE0, 0);
        EXPECT_TRUE(e.Data == data);
      } else {
        EXPECT_EQ(e.Version, 29);
        EXPECT_EQ(e.Flags & 0xE0, 0xC0);  // dictionary class g: 4 MiB
        if (files[i].first == "c.bin") {
          EXPECT_LT(e.PackedSize, e.Size + e.Size / 64 + 1024);  // random: grows a little
        } else {
          EXPECT_LT(e.PackedSize, e.Size);
        }
      }
    }
  }
}

// Without --solid or --no-solid, two or more files make one solid run,
// whether given one by one or found in a directory; a lone file, even in a
// directory, is not marked.
TEST(VokpackArchive, SeveralFilesAreOneSolidRunByDefault) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "one"));
  ASSERT_TRUE(WriteFile(work / "one/only.txt", Text(3000, 1)));
  ASSERT_TRUE(WriteFile(work / "x.txt", Text(3000, 2)));
  ASSERT_TRUE(WriteFile(work / "y.txt", Text(2000, 3)));
  const struct {
    std::vector<std::string> paths;
    uint16_t archiveFlags;
    std::vector<bool> solid;  // EF_SOLID per entry
  } cases[] = {
      {{"x.txt", "y.txt"}, 0x08, {false, true}},
      {{"x.txt"}, 0, {false}},
      {{"one"}, 0, {false, false}},
      {{"one", "x.txt"}, 0x08, {false, false, true}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths[0] + (c.paths.size() > 1 ? " ..." : ""));
    const std::string out = work / ("d" + std::to_string(n++) + ".vok");
    std::vector<std::string> args = {out};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const auto r = Vokpack(args, work.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const ReadArchive a = ReadBlocks(ReadFile(out));
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.ArchiveFlags, c.archiveFlags);
    ASSERT_EQ(a.Entries.size(), c.solid.size());
    for (size_t i = 0; i < c.solid.size(); i++)
      EXPECT_EQ((a.Entries[i].Flags & 0x10) != 0, c.solid[i]) << a.Entries[i].Name;
  }
}

TEST(VokpackArchive, SfxPutsTheModuleInFrontAndMakesItExecutable) {
  TempDir work;
  ASSERT_TRUE(WriteFile(work / "f", "content"));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string module;
  };
  char signature[MODULE_SIGNATURE_SIZE];
  BuildModuleSignature(signature);
  ASSERT_TRUE(WriteFile(work / "fake", "#!/bin/false\nnot a real module, but marked as one\n" +
                                           std::string(signature, MODULE_SIGNATURE_SIZE)));
  const Case cases[] = {
      {"the voksfx beside vokpack", {"--sfx", "out", "f"}, ReadFile(VOK_VOKSFX)},
      {"--module", {"--sfx", "--module", work / "fake", "out", "f"}, ReadFile(work / "fake")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.module.empty());
    if (c.module.size() > SCAN_LIMIT) continue;  // refused, as the failure table shows
    const mode_t mask = umask(022);
    const auto r = Vokpack(c.args, work.Path());
    umask(mask);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string bytes = ReadFile(work / "out");
    ASSERT_GT(bytes.size(), c.module.size());
    EXPECT_TRUE(bytes.compare(0, c.module.size(), c.module) == 0);
    const ReadArchive a = ReadBlocks(bytes, c.module.size());
    ASSERT_TRUE(a.Ok);
    ASSERT_EQ(a.Entries.size(), 1u);
    EXPECT_EQ(a.Entries[0].Data, "content");
    EXPECT_EQ(ModeOf(work / "out") & 0777, 0755u);
  }
  // Without --sfx the output is a plain archive, not executable.
  const auto r = Vokpack({"plain.vok", "f"}, work.Path());
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ModeOf(work / "plain.vok") & 0111, 0u);
  EXPECT_TRUE(ReadBlocks(ReadFile(work / "plain.vok")).Ok);
}

TEST(VokpackArchive, VerboseListsEachEntryOnStandardOutput) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "v"));
  ASSERT_TRUE(WriteFile(work / "v/a", "1"));
  const auto r = Vokpack({"-v", "out.vok", "v"}, work.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "adding v\nadding v\\a\n");
  EXPECT_EQ(r.Err, "");
}

}  // namespace
