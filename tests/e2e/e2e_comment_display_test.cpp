// Archive and entry comments through the real module: comments stored and
// packed by vokpack (8-bit, UTF-16 by option or byte-order mark, with the
// end-of-text mark, a key-redefinition sequence, colour sequences), the
// listing that shows the archive comment twice, and comment blocks made by
// the writer that are damaged, of an unknown format, encrypted, or stand
// after an entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_extract_support.h"
#include "e2e_vokpack_support.h"
#include "pack/lz_encoder.h"

namespace {

using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;
using e2e::RULE;
using e2e::TITLE;

const time_t DIR_TIME = 1500000000;

// Formats a packed DOS time as the listing does, day first. The year counts from 1980 in the top
// seven bits and is cut to two digits: a year field of 37 is 2017 and prints as 17. The seconds in
// the low five bits are dropped.
std::string DosTimeText(uint32_t t) {
  char text[32];
  snprintf(text, sizeof text, "%02u-%02u-%02u %02u:%02u", (t >> 16) & 0x1F, (t >> 21) & 0x0F,
           (1980 + (t >> 25)) % 100, (t >> 11) & 0x1F, (t >> 5) & 0x3F);
  return text;
}

// A Latin-1 byte is also its Unicode code point, so a zero high byte is all that is added: E9
// becomes E9 00. Input in UTF-8 would come out wrong.
std::string Utf16Le(const std::string& latin1) {
  std::string out;
  for (char c : latin1) out += std::string{c, '\0'};
  return out;
}

std::string Utf16Le(const std::u16string& units) {
  std::string out;
  for (char16_t u : units) out += std::string{char(u & 0xFF), char(u >> 8)};
  return out;
}

// A self-extracting program of one empty directory "d" and a comment, made
// by vokpack in dir/in and written to dir/out/prog.
struct CommentedProgram {
  // vokpack runs inside "in", which is why the program's path climbs out with "../out/prog". The
  // comment file lies beside "d", not in it, so "d" keeps the time set here. The outcome is only
  // stored in Packed; a test has to assert it before it relies on Run or Block.
  CommentedProgram(const std::string& comment, const std::vector<std::string>& options) {
    vokpacktest::MakeDir(Dir / "in");
    vokpacktest::MakeDir(Dir / "out");
    vokpacktest::MakeDir(Dir / "in/d");
    vokpacktest::SetTime(Dir / "in/d", DIR_TIME);
    WriteFile(Dir / "in/comment", comment);
    std::vector<std::string> args = {"--sfx", "--comment", "comment"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("../out/prog");
    args.push_back("d");
    Packed = vokpacktest::Vokpack(args, Dir / "in");
  }

  voktest::ProcessResult Run(const std::vector<std::string>& args) const {
    voktest::ProcessOptions po;
    po.WorkDir = Dir / "out";
    // The listing prints this name, so the expected text can say "SFX Archive prog" wherever the
    // temporary directory is.
    po.Argv0 = "prog";
    return voktest::RunProcess(Dir / "out/prog", args, po);
  }

  // The comment block as stored.
  vokpacktest::ReadEntry Block() const {
    // The archive stands behind the module's own code, so its start is found by the marker. The
    // marker ends in a zero byte, hence the explicit length 7. The comment is expected as the
    // first entry; with no entries an empty one is returned, so the test fails on its checks and
    // not on a bad index.
    const std::string bytes = ReadFile(Dir / "out/prog");
    const vokpacktest::ReadArchive a =
        vokpacktest::ReadBlocks(bytes, bytes.find(std::string("Vok!\x1A\x07\x00", 7)));
    EXPECT_TRUE(a.Ok);
    EXPECT_FALSE(a.Entries.empty());
    return a.Entries.empty() ? vokpacktest::ReadEntry() : a.Entries[0];
  }

  TempDir Dir;
  voktest::ProcessResult Packed;
};

// Forty lines that differ only in a digit from 0 to 3, repetitive enough that packing makes them
// smaller and vokpack does not fall back to storing.
const std::string REPEATING = [] {
  std::string s;
  for (int i = 0; i < 40; i++)
    s += "This archive holds the files of the set, line " + std::to_string(i % 4) + ".\n";
  return s;
}();

struct PackedCase {
  const char* Label;
  std::string File;
  std::vector<std::string> Options;
  char Method;
  bool Wide;
  std::string Shown;  // what follows the "\n" in front of the comment
};

class PackedComment : public testing::TestWithParam<PackedCase> {};

TEST_P(PackedComment, IsShownBeforeTheEntries) {
  SKIP_UNLESS_MODULE_FITS();
  const PackedCase& c = GetParam();
  const CommentedProgram p(c.File, c.Options);
  ASSERT_EQ(p.Packed.ExitCode, 0) << p.Packed.Err;
  const vokpacktest::ReadEntry block = p.Block();
  EXPECT_EQ(block.Kind, 0x7A);
  EXPECT_EQ(block.Name, "CMT");
  EXPECT_EQ(block.Method, c.Method);
  EXPECT_EQ(block.Attributes & 1, c.Wide ? 1u : 0u);

  const auto r = p.Run({});
  // The "\n" before the comment comes out even when PrintComment refuses the text. The refusal
  // also drops the closing line feed, so Shown is then empty and not "\n".
  EXPECT_EQ(r.Out, e2e::ExtractHead() + "\n" + c.Shown + e2e::Created("d") + "\nAll OK\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Comments, PackedComment,
    testing::Values(
        PackedCase{"Stored",
                   "Welcome to the set.\nSecond line",
                   {"-m0"},
                   '0',
                   false,
                   "Welcome to the set.\nSecond line\n"},
        PackedCase{"PackedWhenSmaller", REPEATING, {}, '3', false, REPEATING + "\n"},
        PackedCase{"PackedAtLevelFive", REPEATING, {"-m5"}, '5', false, REPEATING + "\n"},
        PackedCase{"ShortTextStaysStored", "hi", {}, '0', false, "hi\n"},
        PackedCase{"CutAtEndOfText",
                   std::string("shown\x1Ahidden text", 17),
                   {"-m0"},
                   '0',
                   false,
                   "shown\n"},
        PackedCase{"KeyRedefinitionShowsNothing",
                   "Hi \x1B[0;59;\"dir\";13p there",
                   {"-m0"},
                   '0',
                   false,
                   ""},
        PackedCase{"ColourSequencesShown",
                   "\x1B[1;32mgreen\x1B[0m text",
                   {"-m0"},
                   '0',
                   false,
                   "\x1B[1;32mgreen\x1B[0m text\n"},
        PackedCase{"Utf8KeptAsBytes", "caf\xC3\xA9", {"-m0"}, '0', false, "caf\xC3\xA9\n"},
        PackedCase{"Utf16ByOption",
                   Utf16Le("wide text"),
                   {"--comment-utf16", "-m0"},
                   '0',
                   true,
                   "wide text\n"},
        PackedCase{"Utf16PackedByOption",
                   Utf16Le(REPEATING),
                   {"--comment-utf16"},
                   '3',
                   true,
                   REPEATING + "\n"},
        PackedCase{"Utf16LittleEndianMark",
                   "\xFF\xFE" + Utf16Le("caf\xE9"),
                   {"-m0"},
                   '0',
                   true,
                   "caf\xC3\xA9\n"},
        // Wide text is shown as UTF-8: Latin, CJK and a surrogate pair.
        PackedCase{"Utf16ShownAsUtf8",
                   Utf16Le(u"\u00dcn\u00efcode line: \u65e5\u672c\u8a9e \U0001F600\n"),
                   {"--comment-utf16", "-m0"},
                   '0',
                   true,
                   "\xC3\x9Cn\xC3\xAF"
                   "code line: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                   "\xF0\x9F\x98\x80\n\n"},
        PackedCase{"Utf16BigEndianMark",
                   std::string("\xFE\xFF\0b\0o\0m", 8),
                   {"-m0"},
                   '0',
                   true,
                   "bom\n"}),
    [](const testing::TestParamInfo<PackedCase>& i) { return std::string(i.param.Label); });

TEST(CommentListing, ShowsTheArchiveCommentTwice) {
  SKIP_UNLESS_MODULE_FITS();
  const CommentedProgram p("Read me first.", {"-m0"});
  ASSERT_EQ(p.Packed.ExitCode, 0) << p.Packed.Err;
  const auto r = p.Run({"-v"});
  const std::string when = DosTimeText(vokpacktest::ExpectedDosTime(DIR_TIME));
  // The comment appears once after the banner, as in extraction, and once behind "Comment: " above
  // the table. The directory counts as one entry of size 0, and its ratio is 0%.
  EXPECT_EQ(r.Out, std::string(e2e::BANNER) + "\nRead me first.\n\nSFX Archive prog\n" +
                       "\nComment: Read me first.\n" + TITLE + "\n d\n" + std::string(13, ' ') +
                       "        0        0   0% " + when + " drwxr-xr-x 00000000 m0  2.0\n" + RULE +
                       "\n    1                0        0   0%\n\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(CommentPacking, UnreadableCommentFileStopsTheRun) {
  TempDir dir;
  vokpacktest::MakeDir(dir / "d");
  // "d" exists, so the missing comment file is the only reason to fail. No archive may be left
  // behind.
  const auto r = vokpacktest::Vokpack({"--comment", "missing.txt", "out.vok", "d"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "vokpack: cannot read comment 'missing.txt': No such file or directory\n");
  EXPECT_FALSE(voktest::FileExists(dir / "out.vok"));
}

// Comment blocks made by the writer, in front of or after one stored file.
pack::EntrySpec CommentSpec(const std::string& text) {
  pack::EntrySpec desc;
  desc.Kind = pack::BK_SERVICE;
  desc.Name = "CMT";
  // Size and CRC describe this text, so the caller must hand the same text to Service as the
  // block's data.
  desc.Size = text.size();
  desc.DataCrc = pack::DataCrc32(text.data(), text.size());
  return desc;
}

struct FixtureCase {
  const char* Label;
  pack::EntrySpec Spec;
  std::string ExtractOut;  // between the head line and the file's line
  std::string Err;
  int Exit;
};

class WriterComment : public testing::TestWithParam<FixtureCase> {};

TEST_P(WriterComment, LeavesTheArchiveProcessed) {
  SKIP_UNLESS_MODULE_FITS();
  const FixtureCase& c = GetParam();
  const std::string text = "the comment";
  e2e::ArchiveBuild b;
  b.Service(c.Spec, text).File("a.txt", "abc").End();
  const e2e::Result r = e2e::RunSfx(b.Bytes(), {});
  // A damaged comment is recorded once, hence the fixed count of 1. The ignored formats print a
  // warning but leave the exit code at 0, so their runs still end in "All OK".
  const std::string summary = c.Exit >= 2 ? "\nTotal errors: 1\n" : "\nAll OK\n";
  EXPECT_EQ(r.Out, e2e::ExtractHead() + c.ExtractOut +
                       e2e::Extracted("a.txt", b.PercentAfter(0, e2e::ModuleBytes().size())) +
                       summary);
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.Exit, c.Exit);
  // The file behind the comment must come out whatever state the comment is in.
  EXPECT_EQ(r.Tree, std::vector<std::string>{"a.txt"});
}

// Works on a copy, so GOOD stays intact for the other cases. All four fields are set on each call;
// a case that changes one has to repeat the good values of the rest, which are the CRC of GOOD,
// '0', 20 and 0.
pack::EntrySpec With(pack::EntrySpec s, uint32_t crc, uint8_t method, uint8_t version,
                     uint16_t flags) {
  s.DataCrc = crc;
  s.Method = method;
  s.Version = version;
  s.Flags = flags;
  return s;
}

// The text must equal the one in WriterComment's test body, or the stored CRC would no longer fit
// the data.
const pack::EntrySpec GOOD = CommentSpec("the comment");

// Only the wrong CRC is an error, with exit code 3 (XC_BADCRC). An encrypted comment is passed
// over without any message.
INSTANTIATE_TEST_SUITE_P(
    Blocks, WriterComment,
    testing::Values(FixtureCase{"Good", GOOD, "\nthe comment\n", "", 0},
                    FixtureCase{"WrongDataCrc", With(GOOD, 0xDEADBEEF, '0', 20, 0), "",
                                "\nERROR: Corrupt CMT data block", 3},
                    FixtureCase{"UnknownMethod", With(GOOD, *GOOD.DataCrc, '7', 20, 0), "",
                                "\nWARNING: Unknown data header format, ignored", 0},
                    FixtureCase{"UnknownVersion", With(GOOD, *GOOD.DataCrc, '0', 36, 0), "",
                                "\nWARNING: Unknown data header format, ignored", 0},
                    FixtureCase{"EncryptedWithoutPassword",
                                With(GOOD, *GOOD.DataCrc, '0', 20, pack::EF_ENCRYPTED), "", "", 0}),
    [](const testing::TestParamInfo<FixtureCase>& i) { return std::string(i.param.Label); });

// Padded to eight digits, as the listing's CRC column is.
std::string Hex(uint32_t v) {
  char t[16];
  snprintf(t, sizeof t, "%08X", v);
  return t;
}

// LZ data of one literal followed by the longest match at distance 1, again
// and again, until it unpacks to `expanded` bytes: a few bits a match.
std::string LzBomb(size_t expanded) {
  const int length = 257;  // the longest a match of every kind can be
  std::vector<uint8_t> packed;
  LzEncoder enc;
  enc.BeginEntry(false, &packed);
  LzEncoderTestHooks::Literal(enc, 'A');
  size_t done = 1;
  EXPECT_TRUE(LzEncoderTestHooks::Match(enc, length, 1, LZK_LONG));
  done += length;
  while (done + length <= expanded) {
    if (!LzEncoderTestHooks::Match(enc, length, 1, LZK_REPEAT_LAST)) {
      ADD_FAILURE() << "the last match cannot be repeated at " << done;
      break;
    }
    done += length;
  }
  enc.Finish();
  return std::string(packed.begin(), packed.end());
}

// Runs the module carrying `archive` with `args` in a fresh directory, as
// RunSfx does, through the peak_memory tool; *peakKiB receives the module's
// peak resident memory.
e2e::Result RunMeasured(const std::string& archive, const std::vector<std::string>& args,
                        long* peakKiB) {
  TempDir dir;
  const std::string program = dir / e2e::PROGRAM;
  EXPECT_TRUE(WriteFile(program, e2e::ModuleBytes() + archive));
  chmod(program.c_str(), 0755);
  std::vector<std::string> toolArgs = {dir / "peak", program, e2e::PROGRAM};
  toolArgs.insert(toolArgs.end(), args.begin(), args.end());
  voktest::ProcessOptions options;
  options.WorkDir = dir.Path();
  const voktest::ProcessResult r =
      voktest::RunProcess(std::string(VOK_TOOLS_DIR) + "/peak_memory", toolArgs, options);
  *peakKiB = std::stol("0" + ReadFile(dir / "peak"));
  e2e::Result result;
  result.Out = r.Out;
  result.Err = r.Err;
  result.Exit = r.ExitCode;
  for (const std::string& p : voktest::ListTree(dir.Path()))
    if (p != e2e::PROGRAM && p != "peak") result.Tree.push_back(p);
  return result;
}

// A "CMT" block that declares 2,000,000,000 bytes over LZ data that really
// unpacks to 256 MiB is not unpacked: no comment, the corrupt-data message
// and the run goes on, for extraction, test and listing alike. The module's
// peak resident memory stays that of an ordinary run with a small comment;
// unpacking the block would take 256 MiB more at least.
TEST(CommentBound, DeclaredTwoGigabytesIsNotUnpacked) {
  SKIP_UNLESS_MODULE_FITS();
  long ordinaryPeak = 0;
  {
    e2e::ArchiveBuild ordinary;
    ordinary.Service(GOOD, "the comment").File("a.txt", "abc").End();
    ASSERT_EQ(RunMeasured(ordinary.Bytes(), {}, &ordinaryPeak).Exit, 0);
    ASSERT_GT(ordinaryPeak, 0);
  }
  long peak[3] = {0, 0, 0};
  const std::string bomb = LzBomb(size_t(256) << 20);
  ASSERT_LT(bomb.size(), size_t(1) << 20);
  pack::EntrySpec entrySpec = CommentSpec("");
  entrySpec.Method = '3';
  entrySpec.Version = 29;
  entrySpec.Size = 2000000000u;
  entrySpec.DataCrc = 0x12345678;
  e2e::ArchiveBuild b;
  b.Service(entrySpec, bomb).File("a.txt", "abc").End();
  const int percent = b.PercentAfter(0, e2e::ModuleBytes().size());
  const std::string corrupt = "\nERROR: Corrupt CMT data block";

  const e2e::Result x = RunMeasured(b.Bytes(), {}, &peak[0]);
  EXPECT_EQ(x.Out, e2e::ExtractHead() + e2e::Extracted("a.txt", percent) + "\nTotal errors: 1\n");
  EXPECT_EQ(x.Err, corrupt);
  EXPECT_EQ(x.Exit, 3);
  EXPECT_EQ(x.Tree, std::vector<std::string>{"a.txt"});

  const e2e::Result t = RunMeasured(b.Bytes(), {"-t"}, &peak[1]);
  EXPECT_EQ(t.Out, e2e::TestHead() + e2e::Tested("a.txt", percent) + "\nTotal errors: 1\n");
  EXPECT_EQ(t.Err, corrupt);
  EXPECT_EQ(t.Exit, 3);

  // The listing meets the block twice: as the archive comment, and as the
  // service block in front of the first entry.
  const e2e::Result v = RunMeasured(b.Bytes(), {"-v"}, &peak[2]);
  EXPECT_EQ(v.Out, std::string(e2e::BANNER) + "\nSFX Archive prog\n" + TITLE + "\n a.txt\n" +
                       std::string(13, ' ') + "        3        3 100% 01-01-20 00:00 -rw-r--r-- " +
                       Hex(pack::DataCrc32("abc", 3)) + " m0a 2.0\n" + RULE +
                       "\n    1                3        3 100%\n\n");
  EXPECT_EQ(v.Err, corrupt + corrupt);
  EXPECT_EQ(v.Exit, 3);

  for (long p : peak)
    EXPECT_LT(p, ordinaryPeak + 64L * 1024)
        << "KiB at the peak, " << ordinaryPeak << " KiB for an ordinary run";
}

TEST(EntryComment, IsShownOnlyByTheListingAfterItsEntry) {
  SKIP_UNLESS_MODULE_FITS();
  e2e::ArchiveBuild b;
  b.File("a.txt", "abc").Service(CommentSpec("about a"), "about a");
  // After an entry that is not selected, its comment is not shown either.
  b.File("__vok_hidden", "h").Service(CommentSpec("hidden"), "hidden").End();
  const e2e::Result x = e2e::RunSfx(b.Bytes(), {});
  const int percent = b.PercentAfter(0, e2e::ModuleBytes().size());
  EXPECT_EQ(x.Out, e2e::ExtractHead() + e2e::Extracted("a.txt", percent) + "\nAll OK\n");
  EXPECT_EQ(x.Err, "");

  const e2e::Result v = e2e::RunSfx(b.Bytes(), {"-v"});
  // The run's mask "*" would match both names, but MatchMask refuses names beginning with
  // "__vok_". The second file and its comment are therefore missing, and the totals count one file
  // of 3 bytes.
  EXPECT_EQ(v.Out, std::string(e2e::BANNER) + "\nSFX Archive prog\n" + TITLE + "\n a.txt\n" +
                       std::string(13, ' ') + "        3        3 100% 01-01-20 00:00 -rw-r--r-- " +
                       Hex(pack::DataCrc32("abc", 3)) + " m0a 2.0\nComment: about a\n\n" + RULE +
                       "\n    1                3        3 100%\n\n");
  EXPECT_EQ(v.Err, "");
  EXPECT_EQ(v.Exit, 0);
}

}  // namespace
