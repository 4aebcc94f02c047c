// vokpack --list, --test and --extract: reading a self-extracting program or
// a plain archive without running it. Listing and test print what the
// module's -v and -t print, byte for byte; extraction into -C DIR gives what
// running the program there gives; a program without the execute bit, a
// plain archive and a volume set are read; the overwrite answers and
// --password-file stand in for the questions; the exit codes are the
// module's.
//
// The comparisons with the module need a module that can carry an archive,
// so they run in the release build only; everything that reads plain
// archives runs under the sanitizers too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_vokpack_support.h"

namespace {

using namespace vokpacktest;
using voktest::ListTree;
using voktest::ProcessOptions;
using voktest::ProcessResult;
using voktest::ReadFile;
using voktest::RunProcess;
using voktest::TempDir;
using voktest::WriteFile;

#define SKIP_UNLESS_MODULE_FITS() \
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive"

// A small tree: a directory, text that packs, bytes that do not, an empty
// file.
void MakeTree(const TempDir& work) {
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(MakeDir(work / "t/d"));
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the text\n";
  ASSERT_TRUE(WriteFile(work / "t/a.txt", text));
  ASSERT_TRUE(WriteFile(work / "t/d/noise.bin", Pattern(30000, 7)));
  ASSERT_TRUE(WriteFile(work / "t/d/empty", ""));
  ASSERT_TRUE(WriteFile(work / "note", "packed for the reader tests"));
}

ProcessResult RunIn(const std::string& dir, const std::string& program,
                    const std::vector<std::string>& args, const std::string& input = "") {
  ProcessOptions po;
  po.WorkDir = dir;
  po.Input = input;
  return RunProcess(program, args, po);
}

// The module run as ./NAME in `dir`, so that it names itself NAME.
ProcessResult RunProgram(const std::string& dir, const std::string& name,
                         const std::vector<std::string>& args) {
  ProcessOptions po;
  po.WorkDir = dir;
  po.Argv0 = name;
  return RunProcess(dir + "/" + name, args, po);
}

void ExpectSameRun(const ProcessResult& module, const ProcessResult& reader) {
  EXPECT_EQ(reader.Out, module.Out);
  EXPECT_EQ(reader.Err, module.Err);
  EXPECT_EQ(reader.ExitCode, module.ExitCode);
}

// Every file below `dir` with its bytes and mode, for comparing trees.
std::vector<std::string> TreeContents(const std::string& dir) {
  std::vector<std::string> all;
  for (const std::string& name : ListTree(dir)) {
    std::string line = name + " " + std::to_string(ModeOf(dir + "/" + name) & 07777);
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      line += " " + std::to_string(st.st_mtime) + " " + ReadFile(dir + "/" + name);
    all.push_back(line);
  }
  return all;
}

TEST(VokpackReader, ListAndTestPrintWhatTheProgramPrints) {
  SKIP_UNLESS_MODULE_FITS();
  TempDir work;
  MakeTree(work);
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--comment", "note"},
                                                  std::vector<std::string>{"--solid", "-m5"}}) {
    SCOPED_TRACE(options[0]);
    std::vector<std::string> args = options;
    args.insert(args.begin(), {"-q", "--sfx"});
    args.insert(args.end(), {"setup", "t"});
    ASSERT_EQ(Vokpack(args, work.Path()).ExitCode, 0);
    const ProcessResult list = RunProgram(work.Path(), "setup", {"-v"});
    const ProcessResult test = RunProgram(work.Path(), "setup", {"-t"});
    EXPECT_EQ(test.ExitCode, 0);
    // Read without the execute bit: nothing is run.
    ASSERT_EQ(chmod((work / "setup").c_str(), 0644), 0);
    ExpectSameRun(list, RunIn(work.Path(), VOK_VOKPACK, {"--list", "setup"}));
    ExpectSameRun(test, RunIn(work.Path(), VOK_VOKPACK, {"--test", "setup"}));
  }
}

TEST(VokpackReader, ExtractIntoADirectoryGivesWhatRunningTheProgramGives) {
  SKIP_UNLESS_MODULE_FITS();
  TempDir work;
  MakeTree(work);
  ASSERT_EQ(Vokpack({"-q", "--sfx", "setup", "t"}, work.Path()).ExitCode, 0);
  ASSERT_TRUE(MakeDir(work / "ran"));
  ASSERT_TRUE(WriteFile(work / "ran/setup", ReadFile(work / "setup")));
  ASSERT_EQ(chmod((work / "ran/setup").c_str(), 0755), 0);
  const ProcessResult ran = RunProgram(work / "ran", "setup", {});
  ASSERT_EQ(ran.ExitCode, 0) << ran.Err;
  ASSERT_EQ(unlink((work / "ran/setup").c_str()), 0);
  ASSERT_TRUE(MakeDir(work / "read"));
  ASSERT_EQ(chmod((work / "setup").c_str(), 0600), 0);
  const ProcessResult read = RunIn(work.Path(), VOK_VOKPACK, {"--extract", "setup", "-C", "read"});
  // The archive is named by its path from the directory extracted into.
  std::string out = ran.Out;
  const std::string named = "Extracting from setup";
  ASSERT_NE(out.find(named), std::string::npos);
  out.replace(out.find(named), named.size(), "Extracting from " + work.Path() + "/setup");
  EXPECT_EQ(read.Out, out);
  EXPECT_EQ(read.Err, ran.Err);
  EXPECT_EQ(read.ExitCode, 0);
  EXPECT_EQ(TreeContents(work / "read"), TreeContents(work / "ran"));
  EXPECT_EQ(ReadFile(work / "read/t/a.txt"), ReadFile(work / "t/a.txt"));
}

TEST(VokpackReader, APlainArchiveIsReadAsTheProgramWouldRead) {
  TempDir work;
  MakeTree(work);
  ASSERT_EQ(Vokpack({"-q", "plain.vok", "t"}, work.Path()).ExitCode, 0);
  const ProcessResult test = RunIn(work.Path(), VOK_VOKPACK, {"--test", "plain.vok"});
  EXPECT_EQ(test.ExitCode, 0) << test.Err;
  EXPECT_EQ(test.Err, "");
  ASSERT_TRUE(MakeDir(work / "x"));
  const ProcessResult x = RunIn(work.Path(), VOK_VOKPACK, {"--extract", "plain.vok", "-C", "x"});
  EXPECT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(ListTree(work / "x"),
            (std::vector<std::string>{"t/", "t/a.txt", "t/d/", "t/d/empty", "t/d/noise.bin"}));
  for (const char* f : {"t/a.txt", "t/d/noise.bin", "t/d/empty"})
    EXPECT_TRUE(ReadFile(work / "x/" + f) == ReadFile(work / f)) << f;
  if (!ModuleFitsInFront()) return;
  // The listing is the program's but for the line that names the archive.
  ASSERT_EQ(Vokpack({"-q", "--sfx", "setup", "t"}, work.Path()).ExitCode, 0);
  const ProcessResult program = RunProgram(work.Path(), "setup", {"-v"});
  const ProcessResult plain = RunIn(work.Path(), VOK_VOKPACK, {"--list", "plain.vok"});
  std::string expected = program.Out;
  // The tree's files are one solid run by default.
  const std::string line = "Solid SFX archive setup";
  ASSERT_NE(expected.find(line), std::string::npos) << expected;
  expected.replace(expected.find(line), line.size(), "Solid archive plain.vok");
  EXPECT_EQ(plain.Out, expected);
  EXPECT_EQ(plain.ExitCode, 0);
}

TEST(VokpackReader, AVolumeSetIsFollowedFromItsFirstVolume) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/big", Pattern(50000, 3)));
  ASSERT_TRUE(WriteFile(work / "t/small", "small"));
  ASSERT_EQ(Vokpack({"-q", "-m0", "--volume-size", "20k", "set.vok", "t"}, work.Path()).ExitCode,
            0);
  ASSERT_TRUE(voktest::FileExists(work / "set.part3.vok"));
  const ProcessResult test = RunIn(work.Path(), VOK_VOKPACK, {"--test", "set.part1.vok"});
  EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
  EXPECT_NE(test.Out.find("\n\nTesting archive set.part3.vok\n"), std::string::npos) << test.Out;
  ASSERT_TRUE(MakeDir(work / "x"));
  const ProcessResult x =
      RunIn(work.Path(), VOK_VOKPACK, {"--extract", "set.part1.vok", "-C", "x"});
  EXPECT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_TRUE(ReadFile(work / "x/t/big") == ReadFile(work / "t/big"));
  EXPECT_EQ(ReadFile(work / "x/t/small"), "small");
  if (!ModuleFitsInFront()) return;
  // A self-extracting set: its first volume is the program, read as the
  // program reads itself, the next ones named after it.
  const std::string volume = std::to_string(ReadFile(VOK_VOKSFX).size() + 20000);
  ASSERT_EQ(
      Vokpack({"-q", "-m0", "--sfx", "--volume-size", volume, "setup", "t"}, work.Path()).ExitCode,
      0);
  ASSERT_TRUE(voktest::FileExists(work / "setup.part2.vok"));
  const ProcessResult program = RunProgram(work.Path(), "setup.part1.sfx", {"-t"});
  EXPECT_EQ(program.ExitCode, 0) << program.Out << program.Err;
  ASSERT_EQ(chmod((work / "setup.part1.sfx").c_str(), 0644), 0);
  ExpectSameRun(program, RunIn(work.Path(), VOK_VOKPACK, {"--test", "setup.part1.sfx"}));
}

struct OverwriteCase {
  const char* label;
  std::vector<std::string> options;
  std::string input;  // the answer typed, if asked
  int exitCode;
  std::string err;
  std::string left;  // what t/a holds afterwards
};

TEST(VokpackReader, OverwriteAnswersStandInForTheQuestion) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/a", "from the archive"));
  ASSERT_TRUE(WriteFile(work / "t/b", "b"));
  ASSERT_EQ(Vokpack({"-q", "plain.vok", "t"}, work.Path()).ExitCode, 0);
  const std::string question =
      "\n\nt/a already exists. Overwrite it ?\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit ";
  const OverwriteCase cases[] = {
      {"--overwrite", {"--overwrite"}, "", 0, "", "from the archive"},
      {"--skip-old-files", {"--skip-old-files"}, "", 0, "", "old"},
      {"--keep-old-files",
       {"--keep-old-files"},
       "",
       9,
       "\nt/a already exists\nCannot create t/a",
       "old"},
      {"asked, yes", {}, "y\n", 0, question, "from the archive"},
      {"asked, no", {}, "n\n", 0, question, "old"},
      {"asked, no answer", {}, "", 0, question, "old"},
  };
  for (const OverwriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dest;
    ASSERT_TRUE(MakeDir(dest / "t"));
    ASSERT_TRUE(WriteFile(dest / "t/a", "old"));
    std::vector<std::string> args = {"--extract", work / "plain.vok", "-C", dest.Path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = RunIn(work.Path(), VOK_VOKPACK, args, c.input);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(ReadFile(dest / "t/a"), c.left);
    EXPECT_EQ(ReadFile(dest / "t/b"), "b");
  }
}

TEST(VokpackReader, PasswordFileAnswersThePasswordQuestion) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/a", std::string(5000, 's')));
  ASSERT_TRUE(WriteFile(work / "pw", "right words\n"));
  ASSERT_TRUE(WriteFile(work / "wrong", "wrong words\n"));
  for (const bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "encrypted headers" : "encrypted data");
    std::vector<std::string> args = {"-q", "--password-file", "pw", "secret.vok", "t"};
    if (headers) args.insert(args.begin(), "--encrypt-headers");
    ASSERT_EQ(Vokpack(args, work.Path()).ExitCode, 0);
    const ProcessResult good =
        RunIn(work.Path(), VOK_VOKPACK, {"--test", "secret.vok", "--password-file", "pw"});
    EXPECT_EQ(good.ExitCode, 0) << good.Err;
    EXPECT_EQ(good.Err, "");
    EXPECT_NE(good.Out.find("\nAll OK"), std::string::npos);
    const ProcessResult bad =
        RunIn(work.Path(), VOK_VOKPACK, {"--test", "secret.vok", "--password-file", "wrong"});
    EXPECT_EQ(bad.ExitCode, 3);
    EXPECT_NE(bad.Err.find("(password incorrect ?)"), std::string::npos) << bad.Err;
  }
}

TEST(VokpackReader, ExitCodesAreTheModules) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/a", std::string(4000, 'a')));
  ASSERT_EQ(Vokpack({"-q", "-m0", "good.vok", "t"}, work.Path()).ExitCode, 0);
  std::string bytes = ReadFile(work / "good.vok");
  bytes[bytes.size() - 100] ^= 0x55;  // inside the stored data
  ASSERT_TRUE(WriteFile(work / "damaged.vok", bytes));
  ASSERT_TRUE(WriteFile(work / "other", "not an archive at all"));
  const struct {
    const char* file;
    int exitCode;
  } cases[] = {{"good.vok", 0}, {"damaged.vok", 3}, {"other", 1}, {"missing.vok", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(RunIn(work.Path(), VOK_VOKPACK, {"--test", c.file}).ExitCode, c.exitCode);
  }
  // A listing that finds no archive has failed too, though the module's
  // listing of itself records nothing.
  const struct {
    const char* file;
    int exitCode;
    std::string out;
    std::string err;
  } listings[] = {
      {"other", 1, "\nVOK SFX archive\nother is not VOK archive\n", ""},
      {"missing.vok", 1, "\nVOK SFX archive\n", "\nCannot open missing.vok"},
  };
  for (const auto& c : listings) {
    SCOPED_TRACE(c.file);
    const ProcessResult r = RunIn(work.Path(), VOK_VOKPACK, {"--list", c.file});
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(r.Out, c.out);
    EXPECT_EQ(r.Err, c.err);
  }
  // Only a regular file is read: a pipe would leave the read waiting.
  ASSERT_EQ(mkfifo((work / "pipe").c_str(), 0600), 0);
  for (const char* file : {"pipe", "."}) {
    SCOPED_TRACE(file);
    const ProcessResult r = RunIn(work.Path(), VOK_VOKPACK, {"--list", file});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, std::string("vokpack: '") + file + "' is not a regular file\n");
    EXPECT_EQ(r.Out, "");
  }
}

}  // namespace
