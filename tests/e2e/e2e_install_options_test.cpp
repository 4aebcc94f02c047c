// What the documentation promises against what the programs do: every option
// vokpack's --help lists is accepted, the manual pages list exactly the
// options, switches and exit codes the programs have, and vokpack finds the
// module where --help says it looks (beside itself, ../lib/vok from there,
// the installed path), as a copied or linked packer shows.
//
// The help text is read from the running vokpack and the switches from the
// running module, so a change to either that the manual pages do not follow
// fails here; the pages are read from the source tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "base/module_signature.h"
#include "e2e_vokpack_support.h"
#include "pack/pack_options.h"

namespace {

using vokpacktest::MakeDir;
using voktest::FileExists;
using voktest::ProcessOptions;
using voktest::ReadFile;
using voktest::RunProcess;
using voktest::TempDir;
using voktest::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One option as --help shows it: its long name, its short alias (0 for
// none) and the placeholder of its value ("" for none, "[=ORDER]" for an
// optional one).
struct HelpOption {
  std::string Long;
  char Short = 0;
  std::string Value;
};

bool IsLowerOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The option lines of the help: "  -m, --level N    ..." and
// "      --solid            ...", each option at the start of its line,
// two to six spaces in.
std::vector<HelpOption> ParseHelpOptions(const std::string& help) {
  std::vector<HelpOption> options;
  for (const std::string& line : Lines(help)) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || indent < 2 || indent > 6) continue;
    std::string rest = line.substr(indent);
    HelpOption o;
    if (rest.size() > 4 && rest[0] == '-' && IsLetter(rest[1]) && rest.compare(2, 2, ", ") == 0) {
      o.Short = rest[1];
      rest.erase(0, 4);
    }
    if (rest.compare(0, 2, "--") != 0) continue;
    size_t end = 2;
    while (end < rest.size() && (IsLowerOrDigit(rest[end]) || rest[end] == '-')) ++end;
    o.Long = rest.substr(2, end - 2);
    if (o.Long.empty()) continue;
    rest.erase(0, end);
    if (rest.compare(0, 2, "[=") == 0) {
      o.Value = rest.substr(0, rest.find(']') + 1);
    } else if (rest.size() > 1 && rest[0] == ' ' && rest[1] >= 'A' && rest[1] <= 'Z') {
      size_t v = 1;
      while (v < rest.size() && rest[v] >= 'A' && rest[v] <= 'Z') ++v;
      o.Value = rest.substr(1, v - 1);
    }
    options.push_back(o);
  }
  return options;
}

// Each spelling of the options: "--level", "-m", ...
std::set<std::string> Spellings(const std::vector<HelpOption>& options) {
  std::set<std::string> all;
  for (const HelpOption& o : options) {
    all.insert("--" + o.Long);
    if (o.Short != 0) all.insert(std::string("-") + o.Short);
  }
  return all;
}

std::string PackerHelp() {
  const auto r = RunProcess(VOK_VOKPACK, {"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  return r.Out;
}

// The lines of one .SH section of a manual page.
std::vector<std::string> ManSection(const std::string& page, const std::string& title) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(ReadFile(std::string(VOK_SOURCE_DIR) + "/man/" + page))) {
    if (line.rfind(".SH", 0) == 0) {
      std::string name = line.substr(3);
      name.erase(0, name.find_first_not_of(" \""));
      name.erase(name.find_last_not_of(" \"") + 1);
      inside = name == title;
      continue;
    }
    if (inside) section.push_back(line);
  }
  EXPECT_FALSE(section.empty()) << page << " has no section " << title;
  return section;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The tag lines of a section's .TP paragraphs with the macro, the font
// changes and the escaped hyphens of roff undone: '.BR \-m ", " \-\-level'
// gives '-m ", " --level'.
std::vector<std::string> ManTags(const std::string& page, const std::string& title) {
  const std::vector<std::string> lines = ManSection(page, title);
  std::vector<std::string> tags;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    std::string tag = lines[i + 1];
    if (!tag.empty() && tag[0] == '.') {
      const size_t space = tag.find(' ');
      tag.erase(0, space == std::string::npos ? tag.size() : space + 1);
    }
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) ReplaceAll(tag, font, "");
    ReplaceAll(tag, "\\-", "-");
    tags.push_back(tag);
  }
  return tags;
}

// The options named in tags: words "--name" and "-x" that start the tag or
// follow a space, a comma or a quote; `extra` is one more character a short
// switch may be.
std::set<std::string> OptionWords(const std::vector<std::string>& tags, char extra) {
  std::set<std::string> words;
  for (const std::string& tag : tags) {
    for (size_t at = 0; at < tag.size(); ++at) {
      const bool starts = at == 0 || tag[at - 1] == ' ' || tag[at - 1] == ',' || tag[at - 1] == '"';
      if (tag[at] != '-' || !starts) continue;
      size_t end = at + 1;
      if (end < tag.size() && tag[end] == '-') ++end;
      if (end >= tag.size()) continue;
      const bool shortExtra = end == at + 1 && extra != 0 && tag[end] == extra;
      if (!IsLetter(tag[end]) && !shortExtra) continue;
      ++end;
      while (end < tag.size() && (IsLowerOrDigit(tag[end]) || tag[end] == '-')) ++end;
      words.insert(tag.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

std::set<int> ExitCodesOf(const std::string& page) {
  std::set<int> codes;
  for (const std::string& tag : ManTags(page, "EXIT STATUS")) {
    EXPECT_TRUE(!tag.empty() && tag.find_first_not_of("0123456789") == std::string::npos)
        << page << ": tag '" << tag << "'";
    codes.insert(atoi(tag.c_str()));
  }
  return codes;
}

// A module stand-in: a file the packer accepts in front of an archive, told
// apart from the others by its text.
// Not a program, but it carries what the packer recognises a module by.
std::string FakeModule(const std::string& label) {
  char signature[MODULE_SIGNATURE_SIZE];
  BuildModuleSignature(signature);
  return "#!fake module " + label + "\n" + std::string(signature, MODULE_SIGNATURE_SIZE) +
         std::string(64, 'm');
}

// A small tree and the files some options need, in a fresh directory.
struct OptionWorkDir {
  TempDir Dir;
  OptionWorkDir() {
    EXPECT_TRUE(MakeDir(Dir / "in"));
    EXPECT_TRUE(WriteFile(Dir / "in/a.txt", vokpacktest::Pattern(5000, 7)));
    EXPECT_TRUE(WriteFile(Dir / "module", FakeModule("opt")));
    EXPECT_TRUE(WriteFile(Dir / "aarch64-module", vokpacktest::SignedElfModule(183)));
    EXPECT_TRUE(WriteFile(Dir / "pw", "secret words\n"));
    EXPECT_TRUE(WriteFile(Dir / "comment.txt", "about this archive"));
    EXPECT_TRUE(WriteFile(Dir / "comment16.txt", std::string("h\0i\0", 4)));
    EXPECT_TRUE(WriteFile(Dir / "names", "in\n"));
    EXPECT_TRUE(WriteFile(Dir / "names0", std::string("in\0", 3)));
    EXPECT_TRUE(MakeDir(Dir / "x"));
    EXPECT_EQ(vokpacktest::Vokpack({"-q", "archive.vok", "in"}, Dir.Path()).ExitCode, 0);
  }
};

struct OptionRun {
  std::string Value;                    // the value the option is given, if it takes one
  std::vector<std::string> Companions;  // options it needs beside it
  int ExitCode = 0;
  std::string ErrPrefix;  // stderr starts with this ("" : stderr is empty)
  bool WritesOutput = true;
  bool Reads = false;  // a read command: no OUTPUT and PATH after it
};

// A run that reads archive.vok: exit 0, nothing on stderr, nothing packed.
OptionRun Reads(const std::string& value, const std::vector<std::string>& companions) {
  return OptionRun{value, companions, 0, "", false, true};
}

// A run that packs: exit 0, nothing on stderr, OUTPUT written.
OptionRun Packs(const std::string& value, const std::vector<std::string>& companions) {
  return OptionRun{value, companions, 0, "", true};
}

// Parses --help, then runs every spelling of every option listed there on
// a tiny input, with a value where it takes one and the options it needs;
// none may be refused as a bad command line. An option the table does not
// know fails the test, so a new option gets a row here.
TEST(InstallOptions, EveryOptionInHelpIsAccepted) {
  const std::map<std::string, OptionRun> runs = {
      {"sfx", Packs("", {"--module=module"})},
      {"module", Packs("module", {"--sfx"})},
      {"arch", Packs("aarch64", {"--sfx", "--module=aarch64-module"})},
      {"level", Packs("4", {})},
      {"solid", Packs("", {})},
      {"no-solid", Packs("", {})},
      {"threads", Packs("3", {"--no-solid"})},
      {"filter", Packs("delta:2", {})},
      {"ppm", Packs("", {})},
      {"ppm-memory", Packs("16", {"--ppm=4"})},
      {"method", Packs("auto", {})},
      {"password",
       {"",
        {},
        1,
        "vokpack: --password asks on the terminal, and standard input is not one",
        false}},
      {"password-file", Packs("pw", {})},
      {"encrypt-headers", Packs("", {"--password-file=pw"})},
      {"comment", Packs("comment.txt", {})},
      {"comment-utf16", Packs("", {"--comment=comment16.txt"})},
      {"volume-size", Packs("64k", {})},
      {"old-volume-names", Packs("", {"--volume-size=64k"})},
      {"quiet", Packs("", {})},
      {"verbose", Packs("", {})},
      {"help", {"", {}, 0, "", false}},
      {"version", {"", {}, 0, "", false}},
      {"directory", Packs(".", {})},
      {"exclude", Packs("*.tmp", {})},
      {"exclude-from", Packs("comment.txt", {})},
      {"exclude-vcs", Packs("", {})},
      {"files-from", Packs("names", {})},
      {"null", Packs("", {"-T", "names0"})},
      {"list", Reads("archive.vok", {})},
      {"test", Reads("archive.vok", {})},
      {"extract", Reads("archive.vok", {"-C", "x"})},
      {"overwrite", Reads("", {"--extract=archive.vok", "-C", "x"})},
      {"keep-old-files", Reads("", {"--extract=archive.vok", "-C", "x"})},
      {"skip-old-files", Reads("", {"--extract=archive.vok", "-C", "x"})},
  };
  const std::vector<HelpOption> options = ParseHelpOptions(PackerHelp());
  ASSERT_FALSE(options.empty()) << "no option lines found in --help";
  for (const HelpOption& o : options) {
    const auto row = runs.find(o.Long);
    ASSERT_NE(row, runs.end()) << "--" << o.Long << " is in --help but has no row here";
    const OptionRun& run = row->second;
    ASSERT_EQ(o.Value.empty() || o.Value[0] == '[', run.Value.empty()) << "--" << o.Long;
    std::vector<std::vector<std::string>> spellings;
    if (run.Value.empty()) {
      spellings.push_back({"--" + o.Long});
    } else {
      spellings.push_back({"--" + o.Long, run.Value});
      spellings.push_back({"--" + o.Long + "=" + run.Value});
    }
    if (o.Value == "[=ORDER]") spellings.push_back({"--" + o.Long + "=8"});
    if (o.Short != 0) {
      const std::string s = std::string("-") + o.Short;
      spellings.push_back(run.Value.empty() ? std::vector<std::string>{s}
                                            : std::vector<std::string>{s + run.Value});
    }
    for (std::vector<std::string> args : spellings) {
      SCOPED_TRACE(args[0]);
      OptionWorkDir work;
      args.insert(args.end(), run.Companions.begin(), run.Companions.end());
      if (!run.Reads) {
        args.push_back("out.vok");
        args.push_back("in");
      }
      ProcessOptions po;
      po.WorkDir = work.Dir.Path();
      const auto r = RunProcess(VOK_VOKPACK, args, po);
      EXPECT_EQ(r.ExitCode, run.ExitCode) << r.Err;
      if (run.ErrPrefix.empty()) {
        EXPECT_EQ(vokpacktest::WithoutSummary(r.Err), "");
      } else {
        EXPECT_EQ(r.Err.rfind(run.ErrPrefix, 0), 0u) << r.Err;
      }
      const bool wrote = FileExists(work.Dir / "out.vok") || FileExists(work.Dir / "out.part1.vok");
      EXPECT_EQ(wrote, run.WritesOutput);
    }
  }
}

TEST(InstallOptions, ManualPageListsExactlyTheOptionsOfHelp) {
  const std::set<std::string> help = Spellings(ParseHelpOptions(PackerHelp()));
  const std::set<std::string> man = OptionWords(ManTags("vokpack.1", "OPTIONS"), 0);
  for (const std::string& o : man)
    EXPECT_EQ(help.count(o), 1u) << o << " is in vokpack.1, not in --help";
  for (const std::string& o : help)
    EXPECT_EQ(man.count(o), 1u) << o << " is in --help, not in vokpack.1";
}

// The module takes the switches its usage shows, and '-?', which shows it.
TEST(InstallOptions, ManualPageListsExactlyTheModuleSwitches) {
  const auto usage = RunProcess(VOK_VOKSFX, {"-?"});
  ASSERT_EQ(usage.ExitCode, XC_USAGE);
  std::set<std::string> module = {"-?"};
  for (const std::string& line : Lines(usage.Out)) {
    if (line.size() > 6 && line.compare(0, 3, "  -") == 0 && IsLetter(line[3]) &&
        line.compare(4, 2, "  ") == 0) {
      module.insert(line.substr(2, 2));
    }
  }
  const std::set<std::string> man = OptionWords(ManTags("voksfx.1", "SWITCHES"), '?');
  EXPECT_EQ(man, module);
}

TEST(InstallOptions, ManualPagesListEveryExitCode) {
  const std::set<int> module = {XC_OK,    XC_WARNING, XC_FATAL,  XC_BADCRC, XC_WRITE,
                                XC_USAGE, XC_MEMORY,  XC_CREATE, XC_BREAK};
  EXPECT_EQ(ExitCodesOf("voksfx.1"), module);
  const std::set<int> packer = {pack::PX_OK, pack::PX_FAILED, pack::PX_USAGE};
  EXPECT_EQ(ExitCodesOf("vokpack.1"), packer);
}

TEST(InstallOptions, HelpNamesTheInstalledModuleAndVersionIsOneLineOfNumbers) {
  const std::string help = PackerHelp();
  EXPECT_NE(help.find(std::string(pack::PACK_INSTALLED_MODULE) + "\n"), std::string::npos) << help;
  const auto v = RunProcess(VOK_VOKPACK, {"--version"});
  EXPECT_EQ(v.ExitCode, 0);
  // "vokpack MAJOR.MINOR.PATCH" on the first line.
  const std::string first = v.Out.substr(0, v.Out.find('\n'));
  ASSERT_EQ(first.rfind("vokpack ", 0), 0u) << v.Out;
  const std::string version = first.substr(8);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << v.Out;
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << v.Out;
}

// A copy of the built packer in a scratch tree, so that the module beside
// it or under ../lib/vok is the one the test puts there.
struct LookupCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;  // path, contents; "/" ends a directory
  std::string run;                                         // the packer to start, under the tree
  std::vector<std::string> extra;                          // options before OUTPUT
  std::string expectModule;  // the module expected in front; "" : none found
};

TEST(InstallOptions, PackerFindsTheModuleWhereHelpSays) {
  const std::string packer = ReadFile(VOK_VOKPACK);
  ASSERT_FALSE(packer.empty());
  const std::string installed = ReadFile(pack::PACK_INSTALLED_MODULE);  // "" unless installed here
  const std::string a = FakeModule("beside"), b = FakeModule("lib"), c = FakeModule("given");
  const LookupCase cases[] = {
      {"beside the packer", {{"bin/voksfx", a}}, "bin/vokpack", {}, a},
      {"under ../lib/vok", {{"lib/vok/voksfx", b}}, "bin/vokpack", {}, b},
      {"beside comes first", {{"bin/voksfx", a}, {"lib/vok/voksfx", b}}, "bin/vokpack", {}, a},
      {"a directory named voksfx is passed over",
       {{"bin/voksfx/", ""}, {"lib/vok/voksfx", b}},
       "bin/vokpack",
       {},
       b},
      {"--module wins",
       {{"bin/voksfx", a}, {"given", c}},
       "bin/vokpack",
       {"--module", "../given"},
       c},
      {"a link to the packer looks beside the packer itself",
       {{"bin/voksfx", a}, {"links/voksfx", c}},
       "links/vokpack",
       {},
       a},
      {"nothing in the tree: the installed module", {}, "bin/vokpack", {}, installed},
  };
  for (const LookupCase& k : cases) {
    SCOPED_TRACE(k.label);
    TempDir tree;
    ASSERT_TRUE(MakeDir(tree / "bin"));
    ASSERT_TRUE(MakeDir(tree / "lib"));
    ASSERT_TRUE(MakeDir(tree / "lib/vok"));
    ASSERT_TRUE(MakeDir(tree / "links"));
    ASSERT_TRUE(MakeDir(tree / "work"));
    ASSERT_TRUE(WriteFile(tree / "work/f", "data"));
    ASSERT_TRUE(WriteFile(tree / "bin/vokpack", packer));
    ASSERT_EQ(chmod((tree / "bin/vokpack").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../bin/vokpack", (tree / "links/vokpack").c_str()), 0);
    for (const auto& f : k.files) {
      if (f.first.back() == '/') {
        ASSERT_TRUE(MakeDir(tree / f.first.substr(0, f.first.size() - 1)));
      } else {
        ASSERT_TRUE(WriteFile(tree / f.first, f.second));
      }
    }
    std::vector<std::string> args = {"--sfx"};
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    args.push_back("prog");
    args.push_back("f");
    ProcessOptions po;
    po.WorkDir = tree / "work";
    const auto r = RunProcess(tree / k.run, args, po);
    if (k.expectModule.empty()) {
      EXPECT_EQ(r.ExitCode, pack::PX_FAILED);
      EXPECT_EQ(r.Err,
                "vokpack: no module found for --sfx (see 'vokpack --help' for where it is looked "
                "for); give --module FILE\n");
      EXPECT_FALSE(FileExists(tree / "work/prog"));
    } else {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(vokpacktest::WithoutSummary(r.Err), "");
      EXPECT_EQ(ReadFile(tree / "work/prog").substr(0, k.expectModule.size()), k.expectModule);
    }
  }
}

// --arch holds for the module found as well as for one given: a wrong
// module where another architecture's should be is the installation's
// fault (exit 1, as for any module found that cannot be used), and the
// right one there is used.
TEST(InstallOptions, ArchChecksTheModuleFound) {
  const std::string packer = ReadFile(VOK_VOKPACK);
  ASSERT_FALSE(packer.empty());
  const std::string native = pack::PACK_NATIVE_ARCH;
  const std::string other = native == "aarch64" ? "x86_64" : "aarch64";
  const unsigned nativeMachine = native == "aarch64" ? 183 : 62;
  const unsigned otherMachine = native == "aarch64" ? 62 : 183;
  struct FoundCase {
    const char* label;
    unsigned machine;  // of bin/OTHER/voksfx
    int exitCode;
    std::string errAfterPath;  // "" : stderr is empty; else it follows the module's path
  };
  const FoundCase cases[] = {
      {"the other architecture's module", otherMachine, 0, ""},
      {"the native module in the other's place", nativeMachine, pack::PX_FAILED,
       "' is for " + native + ", not for --arch " + other + "\n"},
  };
  for (const FoundCase& k : cases) {
    SCOPED_TRACE(k.label);
    TempDir tree;
    // The packer names the module by its own path, as the system gives it.
    char* real = realpath(tree.Path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string found = std::string(real) + "/bin/" + other + "/voksfx";
    free(real);
    ASSERT_TRUE(MakeDir(tree / "bin"));
    ASSERT_TRUE(MakeDir(tree / ("bin/" + other)));
    ASSERT_TRUE(MakeDir(tree / "work"));
    ASSERT_TRUE(WriteFile(tree / "work/f", "data"));
    ASSERT_TRUE(WriteFile(tree / "bin/vokpack", packer));
    ASSERT_EQ(chmod((tree / "bin/vokpack").c_str(), 0755), 0);
    const std::string module = vokpacktest::SignedElfModule(k.machine);
    ASSERT_TRUE(WriteFile(tree / ("bin/" + other + "/voksfx"), module));
    ProcessOptions po;
    po.WorkDir = tree / "work";
    const auto r = RunProcess(tree / "bin/vokpack", {"--sfx", "--arch", other, "prog", "f"}, po);
    EXPECT_EQ(r.ExitCode, k.exitCode);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(vokpacktest::WithoutSummary(r.Err),
              k.errAfterPath.empty() ? "" : "vokpack: module '" + found + k.errAfterPath);
    if (k.exitCode == 0) {
      EXPECT_EQ(ReadFile(tree / "work/prog").substr(0, module.size()), module);
    } else {
      EXPECT_FALSE(FileExists(tree / "work/prog"));
    }
  }
}

}  // namespace
