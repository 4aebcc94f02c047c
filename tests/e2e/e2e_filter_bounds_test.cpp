// Hostile filter records through the real module: work and output stay
// within the entry's packed and declared sizes.
//
// - An output bomb: a program that declares 0x3B000 bytes of output for
//   every 1-byte block, reused by one short record after another. The file
//   the module writes is at most the entry's declared size; its CRC is that
//   of the declared bytes, so the entry extracts exactly that.
// - A long-running program: one that counts down just inside the run's
//   command budget and then marks its block, reused by 1,000 records of a
//   few bytes each. The entry's budget ends it after one full run and a
//   part of the next; the program is then disabled, the blocks pass
//   unmarked, and the entry fails its CRC (the CRC is that of every block
//   marked). The bound itself, as a count of commands, is asserted by
//   FilterRecords.ReusedLongProgramIsBoundedPerEntry; here it shows as a run
//   that ends instead of one that takes minutes.
#include <gtest/gtest.h>

#include "e2e_extract_support.h"
#include "pack/filter_assembler.h"
#include "pack/filter_encoder.h"
#include "support/bit_writer.h"

namespace {

using namespace e2e;

std::vector<uint8_t> Code(const FilterAssembler& a) {
  DynArray<uint8_t> c;
  a.Assemble(c);
  return std::vector<uint8_t>(c.Items, c.Items + c.Count);
}

// A record over the 1-byte block at the decoding position: the first one
// brings `code` as program number 1, the later ones reuse it and its length.
std::vector<uint8_t> Record(const std::vector<uint8_t>* code) {
  FilterRecordFields f;
  if (code != nullptr) {
    f.Flags = FRF_NUMBER | FRF_LENGTH;
    f.NumberValue = 1;
    f.Length = 1;
    f.Code = code->data();
    f.CodeSize = int(code->size());
  }
  DynArray<uint8_t> out;
  BuildFilterRecord(f, out);
  return std::vector<uint8_t>(out.Items, out.Items + out.Count);
}

// An LZ entry: `prefix` as literals, then `records` records each followed by
// its block byte 'B'.
std::string FilteredStream(const std::string& prefix, const std::vector<uint8_t>& code,
                           int records) {
  LzStreamWriter lz;
  lz.Tables(LzStreamWriter::FlatLengths());
  for (char c : prefix) lz.Literal(uint8_t(c));
  for (int i = 0; i < records; i++) {
    lz.Filter(Record(i == 0 ? &code : nullptr));
    lz.Literal('B');
  }
  lz.EndEntry(false);
  const std::vector<uint8_t> packed = lz.TakeEntry();
  return std::string(packed.begin(), packed.end());
}

pack::EntrySpec PackedEntry(const std::string& name, uint64_t size, uint32_t crc) {
  pack::EntrySpec desc;
  desc.Name = name;
  desc.Method = '3';
  desc.Version = pack::VERSION_PACKED;
  desc.Size = size;
  desc.DataCrc = crc;
  return desc;
}

TEST(FilterBounds, OutputBombIsCutAtTheDeclaredSize) {
  SKIP_UNLESS_MODULE_FITS();
  FilterAssembler a;
  a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE), AImm(0x3B000));
  const std::string prefix(100, 'p');
  const std::string packed = FilteredStream(prefix, Code(a), 40);
  // What the declared 8,000 bytes are: the prefix, then the first run's
  // output, its block byte and the machine's zeroed memory.
  const size_t declared = 8000;
  std::string expect = prefix + "B";
  expect.resize(declared, '\0');
  ArchiveBuild build;
  build.Add(PackedEntry("bomb.bin", declared, pack::DataCrc32(expect.data(), expect.size())),
            packed);
  build.End();
  std::string got;
  const Result r = RunSfx(build.Bytes(), {}, "", nullptr, 0, [&](const voktest::TempDir& dir) {
    got = voktest::ReadFile(dir / "bomb.bin");
  });
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, ExtractHead() +
                       Extracted("bomb.bin", build.PercentAfter(0, ModuleBytes().size())) +
                       "\nAll OK\n");
  EXPECT_EQ(got.size(), declared);
  EXPECT_TRUE(got == expect);
}

TEST(FilterBounds, ReusedLongProgramIsStoppedAndTheEntryFails) {
  SKIP_UNLESS_MODULE_FITS();
  // Two commands a turn: 24,000,000 of the run's 25,000,000.
  FilterAssembler a;
  const int loop = a.NewLabel();
  a.Op(FOP_MOV, AReg(0), AImm(12000000));
  a.Bind(loop);
  a.Op(FOP_DEC, AReg(0));
  a.Op(FOP_JNZ, a.Target(loop));
  a.OpB(FOP_ADD, AAbs(0), AImm(1));
  const int records = 1000;
  const std::string prefix = "head ";
  const std::string packed = FilteredStream(prefix, Code(a), records);
  // Every block marked, as a machine without an entry's bound would leave it.
  const std::string marked = prefix + std::string(size_t(records), 'C');
  ArchiveBuild build;
  build.Add(PackedEntry("long.bin", marked.size(), pack::DataCrc32(marked.data(), marked.size())),
            packed);
  build.End();
  const Result r = RunSfx(build.Bytes(), {});
  EXPECT_EQ(r.Exit, 3) << r.Err;
  EXPECT_EQ(r.Err, "\nlong.bin             - CRC failed");
  EXPECT_EQ(r.Out, ExtractHead() +
                       StartedLine("Extracting  ", "long.bin",
                                   build.PercentAfter(0, ModuleBytes().size())) +
                       "\nTotal errors: 1\n");
  EXPECT_EQ(r.Tree, std::vector<std::string>{});  // the damaged file is removed
}

}  // namespace
