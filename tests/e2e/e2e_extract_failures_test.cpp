// What extraction does with broken and unusual archives: each case is a small
// archive from the writer, run through the real module.
#include <gtest/gtest.h>

#include "e2e_extract_support.h"

using namespace e2e;
using namespace pack;

namespace {

// Runs a table of damaged or unusual archives through the module and compares output, errors, exit
// code and tree for each. Cases builds an archive and its expected output side by side, because
// the percentages depend on the sizes of both module and archive. PadTo stays zero except in the
// two scan window cases, where it sets the offset at which the archive begins.
struct FailureCase {
  std::string Label;
  std::string Archive;
  std::vector<std::string> Args;
  std::string Out;
  std::string Err;
  int Exit;
  std::vector<std::string> Tree;
  size_t PadTo = 0;
};

// Called when GoogleTest registers the parameters, before a test body can reach
// SKIP_UNLESS_MODULE_FITS, so ModuleBytes must already work at that point.
std::vector<FailureCase> Cases() {
  const size_t image = ModuleBytes().size();
  std::vector<FailureCase> cases;

  {
    pack::EntrySpec bad = pack::StoredFile("bad.txt", "content");
    // A wrong header checksum is reported and counted, but the entry is still extracted, so the
    // exit code is 1 and the file stays.
    bad.Head.BadChecksum = true;
    ArchiveBuild a;
    a.Add(bad, "content").End();
    cases.push_back(
        {"CorruptEntryHeaderIsUsed",
         a.Bytes(),
         {},
         ExtractHead() + Extracted("bad.txt", a.PercentAfter(0, image)) + "\nTotal errors: 1\n",
         "\nbad.txt - the file header is corrupt",
         1,
         {"bad.txt"}});
  }
  {
    pack::RawBlockSpec zero;
    zero.Kind = BK_ENTRY;
    // A length of six is less than a block header itself takes, so there is no way to step to the
    // next block. The walk ends there with 3, and the entry behind it is not reached.
    zero.Head.Length = 6;
    ArchiveBuild a;
    a.File("good", "g").Raw(pack::EncodeRawBlock(zero)).File("never", "n").End();
    cases.push_back(
        {"LengthBelowSeven",
         a.Bytes(),
         {},
         ExtractHead() + Extracted("good", a.PercentAfter(0, image)) + "\nTotal errors: 1\n",
         "\n - the file header is corrupt",
         3,
         {"good"}});
  }
  {
    ArchiveBuild a;
    a.File("whole", "w").File("cut.bin", std::string(1000, 'c'));
    std::string bytes = a.Bytes();
    // No End was written, so the cut falls into the data of cut.bin and leaves 600 of its 1000
    // bytes.
    bytes.resize(bytes.size() - 400);
    // The percentages refer to the shortened size, which is why it is passed to PercentAfter. The
    // bad CRC and the missing end count as two errors; the entry extracted before them stays.
    cases.push_back(
        {"TruncatedArchive",
         bytes,
         {},
         ExtractHead() + Extracted("whole", a.PercentAfter(0, image, bytes.size())) +
             StartedLine("Extracting  ", "cut.bin", a.PercentAfter(1, image, bytes.size())) +
             "\nTotal errors: 2\n",
         "\ncut.bin              - CRC failed\nUnexpected end of archive",
         3,
         {"whole"}});
  }
  {
    pack::RawBlockSpec plain;
    plain.Kind = 0x55;
    plain.Body = "ignored";
    pack::RawBlockSpec added;
    added.Kind = 0x56;
    // The added size covers the five X bytes behind the block. If it were ignored, the walk would
    // take them for a header and miss the entry "two".
    added.AddSize = 5;
    ArchiveBuild a;
    a.File("one", "1")
        .Raw(pack::EncodeRawBlock(plain))
        .Raw(pack::EncodeRawBlock(added) + "XXXXX")
        .File("two", "2");
    a.End();
    cases.push_back({"UnknownKindsAreSkippedByTheirExtent",
                     a.Bytes(),
                     {},
                     ExtractHead() + Extracted("one", a.PercentAfter(0, image)) +
                         Extracted("two", a.PercentAfter(1, image)) + "\nAll OK\n",
                     "",
                     0,
                     {"one", "two"}});
  }
  {
    // Without BF_ADD_SIZE the bytes behind an unknown block are read as the
    // next header: here they hold a well-formed entry.
    pack::RawBlockSpec plain;
    plain.Kind = 0x57;
    // Read as a little-endian size these bytes would be 5, and skipping that many would land
    // inside the header of "next".
    plain.Body = std::string("\x05\x00\x00\x00", 4);
    ArchiveBuild a;
    a.Raw(pack::EncodeRawBlock(plain)).File("next", "n").End();
    cases.push_back({"UnknownKindWithoutAddSize",
                     a.Bytes(),
                     {},
                     ExtractHead() + Extracted("next", a.PercentAfter(0, image)) + "\nAll OK\n",
                     "",
                     0,
                     {"next"}});
  }
  // Either kind in front of the first entry ends the walk, so f is not extracted although it is
  // intact. The kind is appended to the label to keep the two test names apart.
  for (uint8_t kind : {uint8_t(BK_VERIFY_A), uint8_t(BK_VERIFY_B)}) {
    pack::RawBlockSpec verify;
    verify.Kind = kind;
    ArchiveBuild a;
    a.Raw(pack::EncodeRawBlock(verify)).File("f", "data").End();
    cases.push_back({"VerificationBlockBeforeFirstEntry" + std::to_string(kind),
                     a.Bytes(),
                     {},
                     ExtractHead() + "\nNo files to extract\n",
                     "",
                     1,
                     {}});
  }
  {
    // Here the service block is recognised by its name, and the entry behind it is not extracted
    // either.
    pack::EntrySpec av;
    av.Name = "AV";
    ArchiveBuild a;
    a.Service(av, "").File("f", "data").End();
    cases.push_back({"AvServiceBlockStopsAtTheNextEntry",
                     a.Bytes(),
                     {},
                     ExtractHead() + "\nNo files to extract\n",
                     "",
                     1,
                     {}});
  }
  {
    pack::EntrySpec odd = pack::StoredFile("m.bin", "xyz");
    // The entry is stepped over by its packed size, so ok.txt still comes out, as entry 1, and the
    // run ends with 1.
    odd.Method = '3';
    odd.Version = 20;
    ArchiveBuild a;
    a.Add(odd, "xyz").File("ok.txt", "fine").End();
    cases.push_back(
        {"UnknownMethod",
         a.Bytes(),
         {},
         ExtractHead() + Extracted("ok.txt", a.PercentAfter(1, image)) + "\nTotal errors: 1\n",
         "\nUnknown method in m.bin",
         1,
         {"ok.txt"}});
  }
  {
    pack::EntrySpec wrong = pack::StoredFile("wrong.txt", "payload");
    // The data is whole and only the recorded CRC disagrees.
    wrong.DataCrc = 0x12345678;
    ArchiveBuild a;
    a.Add(wrong, "payload").End();
    // Both commands read the same archive and must fail alike; on extraction the bad file is
    // removed again, so the tree is empty in both cases.
    for (const char* sw : {"", "-t"}) {
      const bool testing = sw[0] != 0;
      cases.push_back({std::string("CrcMismatch") + (testing ? "Test" : "Extract"),
                       a.Bytes(),
                       testing ? std::vector<std::string>{sw} : std::vector<std::string>{},
                       (testing ? TestHead() : ExtractHead()) +
                           StartedLine(testing ? "Testing     " : "Extracting  ", "wrong.txt",
                                       a.PercentAfter(0, image)) +
                           "\nTotal errors: 1\n",
                       "\nwrong.txt            - CRC failed",
                       3,
                       {}});
    }
  }
  {
    cases.push_back({"NotAnArchive",
                     "",
                     {},
                     ExtractHead().substr(0, strlen(BANNER)) +
                         "\nprog is not VOK archive\nNo files to extract\n",
                     "",
                     1,
                     {}});
  }
  {
    ArchiveBuild a;
    a.File("far.txt", "far").End();
    FailureCase found{
        "MarkerAtLastScannedOffset",
        a.Bytes(),
        {},
        ExtractHead() + Extracted("far.txt", a.PercentAfter(0, SCAN_LIMIT)) + "\nAll OK\n",
        "",
        0,
        {"far.txt"}};
    // The padding places the marker exactly at SCAN_LIMIT, the last offset looked at. It counts as
    // part of what lies before the archive, so PercentAfter gets SCAN_LIMIT and not the module
    // size.
    found.PadTo = SCAN_LIMIT;
    cases.push_back(found);
    FailureCase missed{"MarkerPastTheScanWindow",
                       a.Bytes(),
                       {},
                       std::string(BANNER) + "\nprog is not VOK archive\nNo files to extract\n",
                       "",
                       1,
                       {}};
    // One byte further the same archive is no longer found, and the result is that of a module
    // with nothing attached.
    missed.PadTo = SCAN_LIMIT + 1;
    cases.push_back(missed);
  }
  return cases;
}

class ExtractFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ExtractFailure, Table) {
  SKIP_UNLESS_MODULE_FITS();
  const FailureCase& c = GetParam();
  const Result r = RunSfx(c.Archive, c.Args, "", nullptr, c.PadTo);
  EXPECT_EQ(r.Out, c.Out);
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.Exit, c.Exit);
  EXPECT_EQ(r.Tree, c.Tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractFailure, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FailureCase>& i) {
                           return i.param.Label;
                         });

}  // namespace
