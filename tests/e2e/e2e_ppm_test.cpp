// PPM entries through the real module: archives whose entries are coded by
// the packer's PPM encoder (alone, continued across solid entries, mixed
// with LZ blocks) are tested and extracted by voksfx, byte for byte; a
// damaged PPM entry is reported as a CRC error and the run goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_extract_support.h"
#include "pack/ppm_encoder.h"
#include "support/bit_writer.h"

namespace {

using namespace e2e;

std::string Text(size_t size, uint32_t seed) {
  static const char* const words[] = {"archive ", "module ", "context ", "order ", "escape\n",
                                      "weight ",  "state ",  "memory ",  "block ", "x = 42;\n"};
  std::string out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += words[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) out += std::to_string(x % 1000);
  }
  out.resize(size);
  return out;
}

std::string Str(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

pack::EntrySpec PackedFile(const std::string& name, const std::string& data, bool solid) {
  pack::EntrySpec desc;
  desc.Name = name;
  desc.Method = '3';
  desc.Version = pack::VERSION_PACKED;
  desc.Size = data.size();
  desc.DataCrc = pack::DataCrc32(data.data(), data.size());
  if (solid) desc.Flags = pack::EF_SOLID;
  return desc;
}

TEST(PpmEndToEnd, OrdersAndSolidEntriesExtract) {
  SKIP_UNLESS_MODULE_FITS();
  const std::string a = Text(60000, 1), b = Text(40000, 2), c = Text(20000, 3);
  for (int order : {2, 6, 16, 64}) {
    PpmEncodeOptions options;
    options.Order = order;
    options.Megabytes = 1;
    std::vector<uint8_t> packed;
    PpmEncoder encoder(&packed);
    ArchiveBuild archive(pack::AF_SOLID);
    const std::string* data[] = {&a, &b, &c};
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    for (int i = 0; i < 3; i++) {
      packed.clear();
      ASSERT_TRUE(PpmPackEntry(encoder, reinterpret_cast<const uint8_t*>(data[i]->data()),
                               data[i]->size(), options, i > 0));
      archive.Add(PackedFile(names[i], *data[i], i > 0), Str(packed));
    }
    archive.End();
    const size_t image = ModuleBytes().size();
    const Result t = RunSfx(archive.Bytes(), {"-t"});
    EXPECT_EQ(t.Out, TestHead() + Tested("a.txt", archive.PercentAfter(0, image)) +
                         Tested("b.txt", archive.PercentAfter(1, image)) +
                         Tested("c.txt", archive.PercentAfter(2, image)) + "\nAll OK\n")
        << "order " << order;
    EXPECT_EQ(t.Err, "");
    EXPECT_EQ(t.Exit, 0);
    std::string gotA, gotC;
    const Result x = RunSfx(archive.Bytes(), {}, "", nullptr, 0, [&](const voktest::TempDir& dir) {
      gotA = voktest::ReadFile(dir / "a.txt");
      gotC = voktest::ReadFile(dir / "c.txt");
    });
    EXPECT_EQ(x.Exit, 0);
    EXPECT_EQ(x.Tree, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(gotA == a) << "order " << order;
    EXPECT_TRUE(gotC == c) << "order " << order;
  }
}

// LZ literals, a PPM block, LZ again with a match into the PPM bytes.
TEST(PpmEndToEnd, MixedLzAndPpmEntry) {
  SKIP_UNLESS_MODULE_FITS();
  LzStreamWriter lz;
  lz.Tables(LzStreamWriter::FlatLengths());
  std::string expect = "first LZ, ";
  for (char ch : expect) lz.Literal(uint8_t(ch));
  lz.NewTablesNext();
  lz.Bits.AlignToByte();
  const std::string middle = Text(20000, 9);
  std::vector<uint8_t> ppm;
  PpmEncoder encoder(&ppm);
  encoder.BeginBlock(
      true, 8, 1,
      PpmEncoder::ChooseEscape(reinterpret_cast<const uint8_t*>(middle.data()), middle.size()));
  ASSERT_TRUE(encoder.EncodeData(reinterpret_cast<const uint8_t*>(middle.data()), middle.size(),
                                 PpmEncodeOptions()));
  ASSERT_TRUE(encoder.EndToNextBlock());
  for (uint8_t byte : ppm) lz.Bits.Put(byte, 8);
  expect += middle;
  lz.Tables(LzStreamWriter::FlatLengths());
  lz.Match(100, 5000);
  for (int i = 0; i < 100; i++) expect += expect[expect.size() - 5000];
  lz.EndEntry(false);

  ArchiveBuild archive;
  archive.Add(PackedFile("mixed.txt", expect, false), Str(lz.TakeEntry()));
  archive.End();
  std::string got;
  const Result x = RunSfx(archive.Bytes(), {}, "", nullptr, 0, [&](const voktest::TempDir& dir) {
    got = voktest::ReadFile(dir / "mixed.txt");
  });
  EXPECT_EQ(x.Err, "");
  EXPECT_EQ(x.Exit, 0);
  EXPECT_TRUE(got == expect);
}

// A damaged PPM entry fails its CRC check (exit code 3); the next entry,
// coded afresh, still tests fine.
TEST(PpmEndToEnd, DamagedEntryIsACrcError) {
  SKIP_UNLESS_MODULE_FITS();
  const std::string a = Text(40000, 4), b = Text(30000, 5);
  PpmEncodeOptions options;
  options.Megabytes = 1;
  std::string packedA =
      Str(PpmPackEntry(reinterpret_cast<const uint8_t*>(a.data()), a.size(), options));
  const std::string packedB =
      Str(PpmPackEntry(reinterpret_cast<const uint8_t*>(b.data()), b.size(), options));
  packedA[packedA.size() / 2] ^= 0x10;
  ArchiveBuild archive;
  archive.Add(PackedFile("a.txt", a, false), packedA);
  archive.Add(PackedFile("b.txt", b, false), packedB);
  archive.End();
  const size_t image = ModuleBytes().size();
  const Result t = RunSfx(archive.Bytes(), {"-t"});
  EXPECT_EQ(t.Out, TestHead() +
                       StartedLine("Testing     ", "a.txt", archive.PercentAfter(0, image)) +
                       Tested("b.txt", archive.PercentAfter(1, image)) + "\nTotal errors: 1\n");
  EXPECT_EQ(t.Exit, 3);
}

}  // namespace

namespace {

// The module followed by an archive whose entry big.txt holds DATA as one
// PPM block that asks for a 256 MB model; a small stored file after it
// when SMALL_AFTER is set.
bool WriteBigModelProgram(const voktest::TempDir& dir, const std::string& data,
                          bool small_after) {
  std::vector<uint8_t> packed;
  PpmEncoder encoder(&packed);
  encoder.BeginBlock(true, 6, 256);
  for (char ch : data)
    if (!encoder.Literal(uint8_t(ch))) return false;
  if (!encoder.EndEntry()) return false;
  ArchiveBuild archive;
  archive.Add(PackedFile("big.txt", data, false), Str(packed));
  if (small_after) archive.File("small.txt", "small file\n");
  archive.End();
  const std::string program = dir / PROGRAM;
  if (!voktest::WriteFile(program, ModuleBytes() + archive.Bytes())) return false;
  return chmod(program.c_str(), 0755) == 0;
}

// A block start asking for more model memory than the process may have
// ends the run with "Not enough memory" and exit code 8.
TEST(PpmEndToEnd, ModelMemoryBeyondTheLimitIsFatal) {
  SKIP_UNLESS_MODULE_FITS();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
  voktest::TempDir dir;
  ASSERT_TRUE(WriteBigModelProgram(dir, "a few bytes", false));
  voktest::ProcessOptions options;
  options.WorkDir = dir.Path();
  // 160 MB of address space: room for the module and its window, not for
  // a 256 MB model.
  const voktest::ProcessResult r =
      voktest::RunProcess("/bin/sh", {"-c", "ulimit -v 163840 && exec ./prog -t"}, options);
  EXPECT_EQ(r.ExitCode, 8);
  EXPECT_NE(r.Err.find("Not enough memory"), std::string::npos) << r.Err;
}

}  // namespace

namespace {

// File by file, an entry is decoded only once its file is made: a file that
// cannot be made (no descriptor left) is passed over, and the model memory
// its block asks for, more than the process may have, is never asked for.
// The run goes on to the next entry and ends with the creation errors.
TEST(PpmEndToEnd, ModelMemoryOfAFileNotMadeIsNeverAsked) {
  SKIP_UNLESS_MODULE_FITS();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
  voktest::TempDir dir;
  ASSERT_TRUE(WriteBigModelProgram(dir, Text(20000, 7), true));
  voktest::ProcessOptions options;
  options.WorkDir = dir.Path();
  // Four descriptors: the standard streams and the archive, none for an
  // output file; 160 MB of address space, not enough for a 256 MB model.
  // Whatever else the shell was given is closed first.
  const voktest::ProcessResult r = voktest::RunProcess(
      "/bin/bash",
      {"-c",
       "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && exec {n}>&-; done; "
       "ulimit -v 163840 && ulimit -n 4 && exec -a prog ./prog"},
      options);
  EXPECT_EQ(r.Out, ExtractHead() + "\nNo files to extract\n");
  EXPECT_EQ(r.Err, "\nCannot create big.txt\nCannot create small.txt");
  EXPECT_EQ(r.ExitCode, 9);
  EXPECT_FALSE(voktest::FileExists(dir / "big.txt"));
  EXPECT_FALSE(voktest::FileExists(dir / "small.txt"));
}

}  // namespace
