// The packer's command line: what each accepted form sets, and a one-line
// error for each kind of bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/pack_options.h"
#include "pack/tree_walk.h"

namespace {

using namespace pack;

ParseOutcome Parse(std::vector<std::string> words, PackOptions& o, std::string& error) {
  std::vector<const char*> argv{"vokpack"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return ParsePackOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

struct GoodCase {
  const char* label;
  std::vector<std::string> words;
  bool (*check)(const PackOptions&);
};

TEST(PackOptions, AcceptedFormsSetTheirFields) {
  const GoodCase cases[] = {
      {"operands only",
       {"out.vok", "a", "b"},
       [](const PackOptions& o) {
         return o.Output == "out.vok" && o.Paths == std::vector<std::string>{"a", "b"} && !o.Sfx &&
                o.Level == 3 && !o.LevelGiven;
       }},
      {"options after operands",
       {"out", "a", "--sfx", "--solid"},
       [](const PackOptions& o) { return o.Sfx && o.Solid && o.Paths.size() == 1; }},
      {"-m0 attached",
       {"-m0", "o", "p"},
       [](const PackOptions& o) { return o.Level == 0 && o.LevelGiven; }},
      {"-m separate", {"-m", "5", "o", "p"}, [](const PackOptions& o) { return o.Level == 5; }},
      {"--level=N", {"--level=2", "o", "p"}, [](const PackOptions& o) { return o.Level == 2; }},
      {"--level N", {"--level", "4", "o", "p"}, [](const PackOptions& o) { return o.Level == 4; }},
      {"unique prefix",
       {"--lev=1", "--mod", "m", "--sfx", "o", "p"},
       [](const PackOptions& o) { return o.Level == 1 && o.Module == "m"; }},
      {"--arch",
       {"--sfx", "--arch", "aarch64", "o", "p"},
       [](const PackOptions& o) { return o.Arch == "aarch64"; }},
      {"--arch with Debian's names",
       {"--sfx", "--arch=arm64", "o", "p"},
       [](const PackOptions& o) { return o.Arch == "aarch64"; }},
      {"--arch amd64",
       {"--sfx", "--arch=amd64", "o", "p"},
       [](const PackOptions& o) { return o.Arch == "x86_64"; }},
      {"grouped short flags",
       {"-qv", "o", "p"},
       [](const PackOptions& o) { return o.Quiet && o.Verbose; }},
      {"grouped with a value last",
       {"-qm1", "o", "p"},
       [](const PackOptions& o) { return o.Quiet && o.Level == 1; }},
      {"-- ends the options",
       {"o", "--", "--sfx", "-q"},
       [](const PackOptions& o) {
         return !o.Sfx && !o.Quiet && o.Paths == std::vector<std::string>{"--sfx", "-q"};
       }},
      {"a lone dash is an operand",
       {"o", "-"},
       [](const PackOptions& o) { return o.Paths == std::vector<std::string>{"-"}; }},
      {"filter with a number",
       {"--filter", "delta:4", "o", "p"},
       [](const PackOptions& o) { return o.Filter == FILTER_DELTA && o.FilterArg == 4; }},
      {"ppm without order",
       {"--ppm", "o", "p"},
       [](const PackOptions& o) { return o.Method == METHOD_PPM && o.PpmOrder == 6; }},
      {"ppm with order",
       {"--ppm=16", "o", "p"},
       [](const PackOptions& o) { return o.Method == METHOD_PPM && o.PpmOrder == 16; }},
      {"ppm at the lowest order with memory",
       {"--ppm=2", "--ppm-memory", "1", "o", "p"},
       [](const PackOptions& o) {
         return o.Method == METHOD_PPM && o.PpmOrder == 2 && o.PpmMemoryMb == 1;
       }},
      {"ppm memory at the top, highest order",
       {"--ppm-memory=256", "--ppm=64", "o", "p"},
       [](const PackOptions& o) { return o.PpmOrder == 64 && o.PpmMemoryMb == 256; }},
      {"method auto keeps the ppm defaults",
       {"--method", "auto", "o", "p"},
       [](const PackOptions& o) {
         return o.Method == METHOD_AUTO && o.PpmOrder == 6 && o.PpmMemoryMb == 64;
       }},
      {"method auto after ppm keeps its order",
       {"--ppm=4", "--method=auto", "o", "p"},
       [](const PackOptions& o) { return o.Method == METHOD_AUTO && o.PpmOrder == 4; }},
      {"ppm with a level",
       {"-m5", "--method=ppm", "o", "p"},
       [](const PackOptions& o) { return o.Method == METHOD_PPM && o.Level == 5; }},
      {"volume size with suffix",
       {"--volume-size=3m", "o", "p"},
       [](const PackOptions& o) { return o.VolumeSize == 3u * 1024 * 1024; }},
      {"-C applies to the PATHs after it, each relative to the one before",
       {"o", "a", "-C", "x", "b", "--directory=y", "c", "-C/abs", "d"},
       [](const PackOptions& o) {
         return o.Paths == std::vector<std::string>{"a", "b", "c", "d"} &&
                o.PathDirs == std::vector<std::string>{"", "x", "x/y", "/abs"} && o.Output == "o" &&
                o.Directory == "/abs";
       }},
      {"-C before OUTPUT leaves OUTPUT alone",
       {"-C", "src", "o", "p"},
       [](const PackOptions& o) {
         return o.Output == "o" && o.PathDirs == std::vector<std::string>{"src"};
       }},
      {"an empty -T list needs no PATH",
       {"-T", "/dev/null", "o"},
       [](const PackOptions& o) { return o.Output == "o" && o.Paths.empty(); }},
      {"excludes in order, the VCS names among them",
       {"--exclude", "*.o", "--exclude-vcs", "--exclude=tmp", "o", "p"},
       [](const PackOptions& o) {
         return o.Excludes.size() > 3 && o.Excludes.front() == "*.o" &&
                o.Excludes.back() == "tmp" && o.Excludes[1] == "CVS";
       }},
      {"--list takes FILE",
       {"--list", "setup"},
       [](const PackOptions& o) { return o.Read == READ_LIST && o.ReadFile == "setup"; }},
      {"--extract with its directory, answer and password file",
       {"--extract=a.vok", "-C", "out", "--skip-old-files", "--password-file", "pw"},
       [](const PackOptions& o) {
         return o.Read == READ_EXTRACT && o.ReadFile == "a.vok" && o.Directory == "out" &&
                o.Overwrite == OVERWRITE_SKIP && o.PasswordFile == "pw";
       }},
      {"the last overwrite answer counts",
       {"--extract", "a.vok", "--keep-old-files", "--overwrite"},
       [](const PackOptions& o) { return o.Overwrite == OVERWRITE_ALL; }},
      {"password file",
       {"--password-file", "pw.txt", "--encrypt-headers", "o", "p"},
       [](const PackOptions& o) { return o.PasswordFile == "pw.txt" && o.EncryptHeaders; }},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.label);
    PackOptions o;
    std::string error;
    ASSERT_EQ(Parse(c.words, o, error), PARSE_RUN) << error;
    EXPECT_TRUE(c.check(o));
  }
}

struct BadCase {
  const char* label;
  std::vector<std::string> words;
  const char* error;
};

TEST(PackOptions, BadCommandLinesGiveOneLine) {
  const BadCase cases[] = {
      {"nothing", {}, "missing OUTPUT and PATH (try 'vokpack --help')"},
      {"no PATH", {"out"}, "missing PATH to pack after 'out' (try 'vokpack --help')"},
      {"unknown long", {"--frobnicate", "o", "p"}, "unknown option '--frobnicate'"},
      {"unknown short", {"-x", "o", "p"}, "unknown option '-x'"},
      {"ambiguous prefix", {"--p", "o", "p"}, "ambiguous option '--p'"},
      {"missing value", {"o", "p", "--module"}, "option '--module' needs a value"},
      {"value on a flag", {"--sfx=yes", "o", "p"}, "option '--sfx' takes no value"},
      {"level out of range", {"-m9", "o", "p"}, "invalid level '9' for -m (0 to 5)"},
      {"level not a number", {"--level=x", "o", "p"}, "invalid level 'x' for --level (0 to 5)"},
      {"bad filter",
       {"--filter=delta", "o", "p"},
       "invalid filter 'delta' (auto, none, x86, x86jump, delta:N, rgb:W, audio:N)"},
      {"bad ppm order", {"--ppm=99", "o", "p"}, "invalid PPM order '99' (2 to 64)"},
      {"ppm order 1", {"--ppm=1", "o", "p"}, "invalid PPM order '1' (2 to 64)"},
      {"ppm order 65", {"--ppm=65", "o", "p"}, "invalid PPM order '65' (2 to 64)"},
      {"ppm memory 0",
       {"--ppm", "--ppm-memory=0", "o", "p"},
       "invalid PPM memory '0' (1 to 256 MB)"},
      {"ppm memory 257",
       {"--ppm", "--ppm-memory", "257", "o", "p"},
       "invalid PPM memory '257' (1 to 256 MB)"},
      {"ppm memory without ppm",
       {"--ppm-memory=8", "o", "p"},
       "--ppm-memory needs --ppm or --method ppm|auto"},
      {"ppm memory with method lz",
       {"--method=lz", "--ppm-memory=8", "o", "p"},
       "--ppm-memory needs --ppm or --method ppm|auto"},
      {"ppm with method lz",
       {"--ppm=8", "--method", "lz", "o", "p"},
       "--ppm asks for the PPM coder; it cannot be combined with --method lz"},
      {"method lz before ppm",
       {"--method=lz", "--ppm", "o", "p"},
       "--ppm asks for the PPM coder; it cannot be combined with --method lz"},
      {"encrypted headers in volumes",
       {"--password-file", "pw", "--encrypt-headers", "--volume-size", "1m", "o", "p"},
       "--volume-size cannot be used with --encrypt-headers"},
      {"ppm while storing",
       {"-m0", "--ppm", "o", "p"},
       "--ppm compresses; it cannot be combined with -m0 (store)"},
      {"method auto while storing",
       {"--method=auto", "--level=0", "o", "p"},
       "--method auto compresses; it cannot be combined with -m0 (store)"},
      {"bad method", {"--method=bzip", "o", "p"}, "invalid method 'bzip' (lz, ppm or auto)"},
      {"bad size",
       {"--volume-size=12q", "o", "p"},
       "invalid volume size '12q' (a number with k, m or g)"},
      {"zero size",
       {"--volume-size=0", "o", "p"},
       "invalid volume size '0' (a number with k, m or g)"},
      {"password on the command line",
       {"--password=secret", "o", "p"},
       "--password takes no value: a password is never given on the command line (it is asked "
       "for, or read with --password-file)"},
      {"module without sfx", {"--module", "m", "o", "p"}, "--module is only used with --sfx"},
      {"arch without sfx", {"--arch", "aarch64", "o", "p"}, "--arch is only used with --sfx"},
      {"unknown arch",
       {"--sfx", "--arch", "mips", "o", "p"},
       "invalid architecture 'mips' (x86_64 or aarch64)"},
      {"headers without password",
       {"--encrypt-headers", "o", "p"},
       "--encrypt-headers needs --password or --password-file"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    PackOptions o;
    std::string error;
    EXPECT_EQ(Parse(c.words, o, error), PARSE_ERROR);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(PackOptions, HelpAndVersionWinOverMissingOperands) {
  for (const char* word : {"--help", "-h", "--he"}) {
    PackOptions o;
    std::string error;
    EXPECT_EQ(Parse({word}, o, error), PARSE_HELP) << word;
  }
  PackOptions o;
  std::string error;
  EXPECT_EQ(Parse({"-V"}, o, error), PARSE_VERSION);
}

TEST(PackOptions, FeaturesNotBuiltAreRefusedByName) {
  struct Case {
    std::vector<std::string> words;
    bool lz;
    std::string message;  // empty: supported
  };
  const Case cases[] = {
      {{"o", "p"}, false, ""},
      {{"-m0", "--solid", "o", "p"}, false, ""},
      {{"--filter=none", "o", "p"}, false, ""},
      {{"-m3", "o", "p"},
       false,
       "compression levels 1 to 5 are not supported yet; use -m0 to store"},
      {{"-m3", "o", "p"}, true, ""},
      {{"--filter=x86", "o", "p"}, true, ""},
      {{"--filter=rgb:4", "o", "p"},
       true,
       "rgb:W needs a row width in bytes that is a multiple of 3, at least 6"},
      {{"--ppm", "o", "p"}, true, ""},
      {{"--method=auto", "--ppm-memory=1", "o", "p"}, true, ""},
      {{"--password", "o", "p"}, true, ""},
      {{"--comment", "c.txt", "o", "p"}, true, ""},
      {{"--volume-size=1k", "--old-volume-names", "o", "p"}, true, ""},
  };
  for (const Case& c : cases) {
    PackOptions o;
    std::string error;
    ASSERT_EQ(Parse(c.words, o, error), PARSE_RUN) << error;
    EXPECT_EQ(NotSupportedYet(o, c.lz), c.message) << c.words[0];
  }
}

TEST(PackOptions, ByteSizes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"1", true, 1},
      {"10k", true, 10240},
      {"2G", true, uint64_t{2} << 30},
      {"", false, 0},
      {"k", false, 0},
      {"5t", false, 0},
      {"-1", false, 0},
      {"99999999999999999999", false, 0},
      {"17179869184g", false, 0},  // 2^34 GiB overflows 64 bits
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ParseByteSize(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(PackOptions, TopNamesOfPathArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"dir", "dir"}, {"a/b/dir/", "dir"}, {"/abs/file.txt", "file.txt"},
      {".", ""},      {"..", ""},          {"x/..", ""},
      {"/", ""},      {"./x", "x"},        {"a//b//", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TopName(c.first), c.second) << c.first;
}

TEST(PackOptions, ListedNamesKeepTheirRelativePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"p/q/b.txt", "p/q/b.txt"}, {"./p/./q//b.txt", "p/q/b.txt"}, {"dir/", "dir"},
      {"./", ""},                 {"/abs/dir/file", "file"},        {"../up/x", "x"},
      {"a/../b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListedName(c.first), c.second) << c.first;
}

TEST(PackOptions, LocalDosTimeKeepsTheFieldsAndClampsTheRange) {
  // Built from a local broken-down time so the test holds in any time zone.
  struct tm tm = {};
  tm.tm_year = 2003 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 59;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  EXPECT_EQ(LocalDosTime(t), (23u << 25) | (3u << 21) | (14u << 16) | (9u << 11) | (5u << 5) | 29u);
  EXPECT_EQ(LocalDosTime(0 - 86400 * 365), (1u << 21) | (1u << 16));  // 1969: the earliest value
  EXPECT_EQ(LocalDosTime(int64_t{1} << 40) >> 25, 127u);              // far future: year 2107
}

}  // namespace
