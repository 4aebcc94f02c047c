// vokpack's command line as a user meets it: help and version on stdout with
// exit 0, one line on stderr and a non-zero exit for anything wrong, and no
// partial OUTPUT left behind (an existing OUTPUT stays as it was).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/module_signature.h"
#include "e2e_vokpack_support.h"
#include "pack/pack_options.h"
#include "pack/sfx_module.h"

namespace {

using namespace vokpacktest;
using voktest::FileExists;
using voktest::ListTree;
using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

TEST(VokpackCli, HelpAndVersionGoToStandardOutput) {
  TempDir work;
  for (const char* word : {"--help", "-h"}) {
    const auto r = Vokpack({word}, work.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Out, pack::PACK_USAGE);
    EXPECT_EQ(r.Err, "");
  }
  const auto v = Vokpack({"--version"}, work.Path());
  EXPECT_EQ(v.ExitCode, 0);
  EXPECT_EQ(v.Out.rfind("vokpack ", 0), 0u);
  EXPECT_EQ(v.Err, "");
}

// One failing run: err is the complete text expected on standard error, so an additional line
// fails the test too.
struct FailCase {
  const char* label;
  std::vector<std::string> args;
  int exitCode;
  std::string err;
};

// Every failure leaves the directory as it was: an OUTPUT that existed keeps
// its bytes and no temporary file is left.
TEST(VokpackCli, FailuresGiveOneLineAndLeaveNoOutput) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "src"));
  ASSERT_TRUE(WriteFile(work / "src/ok", "fine"));
  ASSERT_TRUE(MakeDir(work / "other"));
  ASSERT_TRUE(WriteFile(work / "other/ok", "another file of the same name"));
  ASSERT_TRUE(WriteFile(work / "old.vok", "previous archive"));
  ASSERT_TRUE(WriteFile(work / "marked", std::string("MZ..Vok!\x1A\x07\x00...", 15)));
  ASSERT_TRUE(WriteFile(work / "huge", std::string(SCAN_LIMIT + 1, 'm')));
  ASSERT_TRUE(WriteFile(work / "tiny", "abc"));
  ASSERT_TRUE(WriteFile(work / "script", "#!/bin/sh\necho a module of ours\n"));
  // Modules of ours by their signature, built for one architecture or for
  // none: what --arch checks is the machine their ELF header names.
  const std::string native = pack::PACK_NATIVE_ARCH;
  const std::string other = native == "aarch64" ? "x86_64" : "aarch64";
  ASSERT_TRUE(WriteFile(work / "native-module", SignedElfModule(native == "aarch64" ? 183 : 62)));
  ASSERT_TRUE(WriteFile(work / "other-module", SignedElfModule(other == "aarch64" ? 183 : 62)));
  ASSERT_TRUE(WriteFile(work / "arm32-module", SignedElfModule(40)));
  ASSERT_TRUE(WriteFile(work / "signed-script", "#!/bin/sh\n" + ModuleSignature()));
  const FailCase cases[] = {
      {"no arguments", {}, 2, "vokpack: missing OUTPUT and PATH (try 'vokpack --help')\n"},
      {"unknown option", {"--bogus", "old.vok", "src"}, 2, "vokpack: unknown option '--bogus'\n"},
      {"ppm while storing",
       {"-m0", "--ppm", "old.vok", "src"},
       2,
       "vokpack: --ppm compresses; it cannot be combined with -m0 (store)\n"},
      // Opening works, reading fails: the failure comes after the archive
      // was begun, and the temporary file must go.
      {"read error while packing",
       {"old.vok", "src", "/proc/self/mem"},
       1,
       "vokpack: cannot read '/proc/self/mem': Input/output error\n"},
      {"file that changes size",
       {"old.vok", "src", "/proc/self/status"},
       1,
       "vokpack: '/proc/self/status' changed while it was being packed\n"},
      {"a name two PATHs bring",
       {"old.vok", "src/ok", "other/ok"},
       1,
       "vokpack: 'other/ok': the name 'ok' is taken by 'src/ok'\n"},
      {"module holding a marker",
       {"--sfx", "--module", "marked", "old.vok", "src"},
       2,
       "vokpack: module 'marked' holds an archive marker: it would be taken for the archive\n"},
      {"module too large",
       {"--sfx", "--module", "huge", "old.vok", "src"},
       2,
       "vokpack: module 'huge' is larger than " + std::to_string(SCAN_LIMIT) +
           " bytes: the archive behind it would not be found\n"},
      {"module too small",
       {"--sfx", "--module", "tiny", "old.vok", "src"},
       2,
       "vokpack: module 'tiny' is too small to be a program (3 bytes)\n"},
      {"missing module",
       {"--sfx", "--module", "nomodule", "old.vok", "src"},
       2,
       "vokpack: cannot read module 'nomodule': No such file or directory\n"},
      {"a program that is not a module",
       {"--sfx", "--module", "/bin/true", "old.vok", "src"},
       2,
       "vokpack: '/bin/true' is not a vok self-extracting module (voksfx)\n"},
      {"a script that is not a module",
       {"--sfx", "--module", "script", "old.vok", "src"},
       2,
       "vokpack: 'script' is not a vok self-extracting module (voksfx)\n"},
      {"a module of another architecture than --arch",
       {"--sfx", "--arch", other, "--module", "native-module", "old.vok", "src"},
       2,
       "vokpack: module 'native-module' is for " + native + ", not for --arch " + other + "\n"},
      {"the native --arch and another architecture's module",
       {"--sfx", "--arch", native, "--module", "other-module", "old.vok", "src"},
       2,
       "vokpack: module 'other-module' is for " + other + ", not for --arch " + native + "\n"},
      {"a module for a machine vokpack does not know",
       {"--sfx", "--arch", native, "--module", "arm32-module", "old.vok", "src"},
       2,
       "vokpack: module 'arm32-module' is for ELF machine 40, not for --arch " + native + "\n"},
      {"a module that is no program of any architecture",
       {"--sfx", "--arch", native, "--module", "signed-script", "old.vok", "src"},
       2,
       "vokpack: module 'signed-script' is not an ELF program, so not one for --arch " + native +
           "\n"},
      // Refused before the password is asked for: standard input is empty.
      {"encrypted headers in volumes",
       {"--password", "--encrypt-headers", "--volume-size", "1m", "old.vok", "src"},
       2,
       "vokpack: --volume-size cannot be used with --encrypt-headers\n"},
      {"ppm with method lz",
       {"--ppm=8", "--method", "lz", "old.vok", "src"},
       2,
       "vokpack: --ppm asks for the PPM coder; it cannot be combined with --method lz\n"},
      {"volumes below what one must hold",
       {"--password", "--volume-size", "60", "old.vok", "src"},
       2,
       "vokpack: volume size 60 is too small: a volume must hold at least 61 bytes\n"},
      {"reading with packing options",
       {"--list", "old.vok", "--solid"},
       2,
       "vokpack: --solid is for packing; it cannot be combined with --list\n"},
      {"reading with a thread count",
       {"--test", "old.vok", "-j", "4"},
       2,
       "vokpack: --threads is for packing; it cannot be combined with --test\n"},
      {"extracting with a thread count",
       {"--threads=2", "--extract", "old.vok"},
       2,
       "vokpack: --threads is for packing; it cannot be combined with --extract\n"},
      {"reading with operands",
       {"--test", "old.vok", "out.vok", "src"},
       2,
       "vokpack: --test reads FILE alone; 'out.vok' is not used (try 'vokpack --help')\n"},
      {"overwrite answer while packing",
       {"--overwrite", "out.vok", "src"},
       2,
       "vokpack: --overwrite answers the question of --extract; it does not pack\n"},
      {"extraction into a missing directory",
       {"--extract", "old.vok", "-C", "nodir"},
       2,
       "vokpack: cannot change to directory 'nodir': No such file or directory\n"},
      {"an unreadable list of names",
       {"-T", "nolist", "out.vok"},
       2,
       "vokpack: cannot read the names in 'nolist': No such file or directory\n"},
      {"an unreadable list of patterns",
       {"--exclude-from", "nolist", "out.vok", "src"},
       2,
       "vokpack: cannot read the patterns in 'nolist': No such file or directory\n"},
      {"nothing left to pack",
       {"old.vok", "missing"},
       1,
       "vokpack: cannot read 'missing': No such file or directory\n"
       "vokpack: nothing left to pack; no archive written\n"},
      {"output directory missing",
       {"nodir/out.vok", "src"},
       1,
       "vokpack: cannot create 'nodir/out.vok': No such file or directory\n"},
      {"output is a directory",
       {"src", "src/ok"},
       1,
       "vokpack: cannot create 'src': Is a directory\n"},
  };
  std::vector<FailCase> all(std::begin(cases), std::end(cases));
  const FailCase badEpoch = {"SOURCE_DATE_EPOCH that is not a number",
                             {"out.vok", "src"},
                             2,
                             "vokpack: SOURCE_DATE_EPOCH must be seconds since 1970, not 'soon'\n"};
  const std::vector<std::string> before = ListTree(work.Path());
  all.push_back(badEpoch);
  for (const FailCase& c : all) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> env = c.label == badEpoch.label
                                             ? std::vector<std::string>{"SOURCE_DATE_EPOCH=soon"}
                                             : std::vector<std::string>{};
    const auto r = Vokpack(c.args, work.Path(), env);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(ReadFile(work / "old.vok"), "previous archive");
    EXPECT_EQ(ListTree(work.Path()), before);
  }
}

TEST(VokpackCli, SpecialFilesInsideATreeAreSkippedWithAWarning) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/a", "a"));
  ASSERT_EQ(mkfifo((work / "t/pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink(".", (work / "t/up").c_str()), 0);  // a loop back to t itself
  const auto r = Vokpack({"out.vok", "t"}, work.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err,
            "vokpack: warning: skipping 't/pipe': not a file or directory\n"
            "vokpack: warning: skipping 't/up': it links back to a directory above\n");
  const ReadArchive a = ReadBlocks(ReadFile(work / "out.vok"));
  ASSERT_TRUE(a.Ok);
  ASSERT_EQ(a.Entries.size(), 2u);
  EXPECT_EQ(a.Entries[1].Name, "t\\a");
}

TEST(VokpackCli, AnExistingOutputInsideTheTreeIsNotPackedIntoItself) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/a", "a"));
  ASSERT_TRUE(WriteFile(work / "t/out.vok", "old"));
  const auto r = Vokpack({"t/out.vok", "t"}, work.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "vokpack: warning: skipping 't/out.vok': it is the output archive\n");
  const ReadArchive a = ReadBlocks(ReadFile(work / "t/out.vok"));
  ASSERT_TRUE(a.Ok);
  ASSERT_EQ(a.Entries.size(), 2u);
  EXPECT_EQ(a.Entries[1].Name, "t\\a");
}

TEST(VokpackCli, ReplacesAnExistingOutputWhole) {
  TempDir work;
  ASSERT_TRUE(WriteFile(work / "f", "new"));
  ASSERT_TRUE(WriteFile(work / "out.vok", std::string(10000, 'z')));
  const auto r = Vokpack({"out.vok", "f"}, work.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string bytes = ReadFile(work / "out.vok");
  const ReadArchive a = ReadBlocks(bytes);
  ASSERT_TRUE(a.Ok);
  EXPECT_EQ(a.Trailing, 0u);
  EXPECT_EQ(ListTree(work.Path()), (std::vector<std::string>{"f", "out.vok"}));
}

}  // namespace

namespace {

// The packer recognises a module by the signature its image carries; the
// packer's own image must not carry it in one piece (a masked form built at
// run time), or it would pass for a module itself.
TEST(VokpackCli, OnlyTheModuleCarriesTheModuleSignature) {
  char signature[MODULE_SIGNATURE_SIZE];
  BuildModuleSignature(signature);
  const std::string bytes(signature, MODULE_SIGNATURE_SIZE);
  const std::string module = ReadFile(VOK_VOKSFX);
  const std::string packer = ReadFile(VOK_VOKPACK);
  ASSERT_FALSE(module.empty());
  ASSERT_FALSE(packer.empty());
  EXPECT_NE(module.find(bytes), std::string::npos);
  EXPECT_EQ(packer.find(bytes), std::string::npos);
}

// The modules the build makes, each given with --module under both
// architectures: the one it was built for packs, the other is refused before
// anything is written. The other architecture's module is checked where the
// build made one (a cross compiler was found).
TEST(VokpackCli, ArchChecksTheModuleItIsGiven) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  const std::string native = pack::PACK_NATIVE_ARCH;
  const std::string other = native == "aarch64" ? "x86_64" : "aarch64";
  const std::string nativeModule = VOK_VOKSFX;
  const std::string crossModule = pack::DirectoryOf(nativeModule) + "/" + other + "/voksfx";
  struct Built {
    std::string path, arch;
  };
  std::vector<Built> built = {{nativeModule, native}};
  if (FileExists(crossModule)) built.push_back({crossModule, other});
  for (const Built& b : built) {
    for (const std::string& arch : {native, other}) {
      SCOPED_TRACE(b.path + " with --arch " + arch);
      TempDir work;
      ASSERT_TRUE(WriteFile(work / "f", "data"));
      const auto r =
          Vokpack({"--sfx", "--arch", arch, "--module", b.path, "prog", "f"}, work.Path());
      EXPECT_EQ(r.Out, "");
      if (arch == b.arch) {
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        const std::string module = ReadFile(b.path);
        EXPECT_EQ(ReadFile(work / "prog").substr(0, module.size()), module);
      } else {
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Err, "vokpack: module '" + b.path + "' is for " + b.arch + ", not for --arch " +
                             arch + "\n");
        EXPECT_EQ(ListTree(work.Path()), std::vector<std::string>{"f"});
      }
    }
  }
}

}  // namespace
