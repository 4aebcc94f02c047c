// The option table and its parser.
//
// Parsing runs in two steps: the word loop below recognises options (long
// names, unique prefixes, grouped short aliases, attached or separate
// values) and hands each one with its value to Apply, which checks the value
// and sets the field. Everything that is not an option is an operand: the
// first is OUTPUT, the rest are PATHs.
#include "pack/pack_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The build passes the project's version and the module's install path
// (cmake/install.cmake), so that --version, --help and the lookup agree with
// what `make install` and the Debian package put on disk.
#if !defined(VOK_VERSION) || !defined(VOK_INSTALLED_MODULE)
#error "VOK_VERSION and VOK_INSTALLED_MODULE come from cmake/install.cmake"
#endif

namespace pack {

const char PACK_INSTALLED_MODULE[] = VOK_INSTALLED_MODULE;

#if defined(__x86_64__)
const char PACK_NATIVE_ARCH[] = "x86_64";
#elif defined(__aarch64__)
const char PACK_NATIVE_ARCH[] = "aarch64";
#else
const char PACK_NATIVE_ARCH[] = "";
#endif

// VOK_VERSION must be a string literal, as it is joined to its neighbours at compile time. The
// const arrays here are visible to other files only because the header, included above, declares
// them extern.
const char PACK_VERSION[] =
    "vokpack " VOK_VERSION
    "\n"
    "Writes VOK archives and self-extracting programs for the voksfx module.\n"
    "Copyright (C) 2026 the vok authors. There is NO WARRANTY, to the extent\n"
    "permitted by law.\n";

const char PACK_USAGE[] =
    "Usage: vokpack [OPTION]... OUTPUT PATH...\n"
    "  or:  vokpack --list|--test|--extract FILE [-C DIR] [OPTION]...\n"
    "Pack files and directories into the VOK archive OUTPUT, or read one.\n"
    "Directories are packed recursively in sorted order; names are kept relative\n"
    "to each PATH given, a directory's own name included.\n"
    "\n"
    "  --sfx                  make OUTPUT a self-extracting program\n"
    "      --module FILE      module to put in front; without it the first found of\n"
    "                         voksfx beside vokpack, ../lib/vok/voksfx from\n"
    "                         vokpack's directory, " VOK_INSTALLED_MODULE
    "\n"
    "      --arch ARCH        the module for ARCH, x86_64 or aarch64 (default:\n"
    "                         vokpack's own); another architecture's module is\n"
    "                         looked for as ARCH/voksfx in the same places;\n"
    "                         a module built for another is refused\n"
    "  -m, --level N          0 stores, 1 to 5 compress with increasing effort\n"
    "                         (default 3; stored where compression does not pay)\n"
    "      --solid            compress all files as one solid stream (the default\n"
    "                         for two or more files)\n"
    "      --no-solid         compress every file on its own\n"
    "  -j, --threads N        threads that compress, 1 to 256 (default: one per\n"
    "                         online processor); the archive is the same for\n"
    "                         every N. Each takes about 45 MB at -m1 to -m3,\n"
    "                         65 MB at -m4 and -m5\n"

    "      --filter KIND      auto, none, x86, x86jump, delta:N, rgb:W, audio:N\n"
    "      --ppm[=ORDER]      compress with PPM (order 2 to 64, default 6)\n"
    "      --ppm-memory MB    PPM model memory, 1 to 256 (default 64)\n"
    "      --method KIND      lz, ppm or auto (per file, the coder that packs its\n"
    "                         first MiB smaller)\n"
    "      --password         encrypt; the password is asked on the terminal\n"
    "      --password-file FILE  read the password from the first line of FILE\n"
    "      --encrypt-headers  encrypt the headers too (needs a password)\n"
    "      --comment FILE     store FILE as the archive comment\n"
    "      --comment-utf16    the comment file is UTF-16LE text\n"
    "      --volume-size SIZE split into volumes of SIZE bytes (suffix k, m or g)\n"
    "      --old-volume-names name volumes name.vok, name.v00, ... (default\n"
    "                         name.part1.vok, name.part2.vok, ...)\n"
    "\n"
    "Choosing what goes in (as GNU tar does):\n"
    "  -C, --directory DIR    take the PATHs after it relative to DIR\n"
    "      --exclude PATTERN  leave out names matching the shell pattern, matched\n"
    "                         against each name and each of its trailing parts\n"
    "      --exclude-from FILE  read the patterns from FILE, one a line\n"
    "      --exclude-vcs      leave out .git, .svn, .hg, CVS and their kin\n"
    "  -T, --files-from FILE  pack the names listed in FILE ('-': standard input)\n"
    "      --null             the names in -T lists end with NUL, not line feeds\n"
    "\n"
    "Reading, without running anything (vokpack --list FILE):\n"
    "      --list FILE        list the archive or program FILE as its -v does\n"
    "      --test FILE        test it as its -t does\n"
    "      --extract FILE     extract it into the -C DIR (default: here)\n"
    "      --overwrite        replace existing files without asking\n"
    "      --keep-old-files   never replace them; each one counts as an error\n"
    "      --skip-old-files   never replace them, silently\n"
    "                         (--password-file FILE answers the password question)\n"
    "\n"
    "  -q, --quiet            no progress line and no summary\n"
    "  -v, --verbose          one line per packed entry\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when packing failed or left something out,\n"
    "2 for a bad command line; reading ends with the module's codes.\n"
    "Every option in full: man vokpack\n";

namespace {

// An ARG_REQUIRED value may be attached or be the next word. An ARG_OPTIONAL one must be attached
// with '=': in "--ppm 8" the 8 stays an operand, while "--ppm=8" sets the order.
enum ArgKind { ARG_NONE, ARG_REQUIRED, ARG_OPTIONAL };

enum OptionId {
  OPT_SFX,
  OPT_MODULE,
  OPT_ARCH,
  OPT_LEVEL,
  OPT_SOLID,
  OPT_NO_SOLID,
  OPT_FILTER,
  OPT_PPM,
  OPT_PPM_MEMORY,
  OPT_METHOD,
  OPT_PASSWORD,
  OPT_PASSWORD_FILE,
  OPT_ENCRYPT_HEADERS,
  OPT_THREADS,
  OPT_COMMENT,
  OPT_COMMENT_UTF16,
  OPT_VOLUME_SIZE,
  OPT_OLD_VOLUME_NAMES,
  OPT_QUIET,
  OPT_VERBOSE,
  OPT_HELP,
  OPT_VERSION,
  OPT_DIRECTORY,
  OPT_EXCLUDE,
  OPT_EXCLUDE_FROM,
  OPT_EXCLUDE_VCS,
  OPT_FILES_FROM,
  OPT_NULL,
  OPT_LIST,
  OPT_TEST,
  OPT_EXTRACT,
  OPT_OVERWRITE,
  OPT_KEEP_OLD_FILES,
  OPT_SKIP_OLD_FILES,
};

struct OptionDef {
  const char* Long;
  char Short;  // 0: none
  ArgKind Arg;
  OptionId Id;
};

const OptionDef OPTIONS[] = {
    {"sfx", 0, ARG_NONE, OPT_SFX},
    {"module", 0, ARG_REQUIRED, OPT_MODULE},
    {"arch", 0, ARG_REQUIRED, OPT_ARCH},
    {"level", 'm', ARG_REQUIRED, OPT_LEVEL},
    {"solid", 0, ARG_NONE, OPT_SOLID},
    {"no-solid", 0, ARG_NONE, OPT_NO_SOLID},
    {"threads", 'j', ARG_REQUIRED, OPT_THREADS},
    {"filter", 0, ARG_REQUIRED, OPT_FILTER},
    {"ppm", 0, ARG_OPTIONAL, OPT_PPM},
    {"ppm-memory", 0, ARG_REQUIRED, OPT_PPM_MEMORY},
    {"method", 0, ARG_REQUIRED, OPT_METHOD},
    {"password", 0, ARG_NONE, OPT_PASSWORD},
    {"password-file", 0, ARG_REQUIRED, OPT_PASSWORD_FILE},
    {"encrypt-headers", 0, ARG_NONE, OPT_ENCRYPT_HEADERS},
    {"comment", 0, ARG_REQUIRED, OPT_COMMENT},
    {"comment-utf16", 0, ARG_NONE, OPT_COMMENT_UTF16},
    {"volume-size", 0, ARG_REQUIRED, OPT_VOLUME_SIZE},
    {"old-volume-names", 0, ARG_NONE, OPT_OLD_VOLUME_NAMES},
    {"quiet", 'q', ARG_NONE, OPT_QUIET},
    {"verbose", 'v', ARG_NONE, OPT_VERBOSE},
    {"help", 'h', ARG_NONE, OPT_HELP},
    {"version", 'V', ARG_NONE, OPT_VERSION},
    {"directory", 'C', ARG_REQUIRED, OPT_DIRECTORY},
    {"exclude", 0, ARG_REQUIRED, OPT_EXCLUDE},
    {"exclude-from", 0, ARG_REQUIRED, OPT_EXCLUDE_FROM},
    {"exclude-vcs", 0, ARG_NONE, OPT_EXCLUDE_VCS},
    {"files-from", 'T', ARG_REQUIRED, OPT_FILES_FROM},
    {"null", 0, ARG_NONE, OPT_NULL},
    {"list", 0, ARG_REQUIRED, OPT_LIST},
    {"test", 0, ARG_REQUIRED, OPT_TEST},
    {"extract", 0, ARG_REQUIRED, OPT_EXTRACT},
    {"overwrite", 0, ARG_NONE, OPT_OVERWRITE},
    {"keep-old-files", 0, ARG_NONE, OPT_KEEP_OLD_FILES},
    {"skip-old-files", 0, ARG_NONE, OPT_SKIP_OLD_FILES},
};

// Read whole into `text`: a file, or standard input for "-".
bool ReadWhole(const std::string& name, std::string& text, std::string& reason) {
  FILE* in = name == "-" ? stdin : fopen(name.c_str(), "rb");
  if (in == nullptr) {
    reason = strerror(errno);
    return false;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  const bool failed = ferror(in) != 0;
  const int err = errno;
  if (in != stdin) fclose(in);
  if (failed) reason = strerror(err);
  return !failed;
}

// The non-empty pieces of `text` between `separator`s.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// -C DIR after -C BASE: DIR relative to BASE, as in tar.
std::string JoinDirectory(const std::string& base, const std::string& dir) {
  if (base.empty() || dir[0] == '/') return dir;
  return base + "/" + dir;
}

// A decimal integer in [low, high], nothing else.
bool ParseInt(const std::string& text, long low, long high, int& out) {
  // Nine digits at most keep the number below 10^9, which fits a 32-bit long, so strtol below
  // cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  for (const char ch : text) {
    // Checked by hand because strtol itself would accept leading blanks, a sign and trailing text.
    if (ch < '0' || ch > '9') return false;
  }
  const long v = strtol(text.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  // Written only on success, so a refused value leaves the field as it was.
  out = static_cast<int>(v);
  return true;
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

class Parser {
 public:
  Parser(PackOptions& options, std::string& error) : Options(options), Error(error) {}

  // Sets the option's field; false with Error set for a bad value.
  bool Apply(const OptionDef& def, const std::string& shown, const std::string& value,
             bool hasValue) {
    switch (def.Id) {
      case OPT_SFX:
        Options.Sfx = true;
        return true;
      case OPT_MODULE:
        Options.Module = value;
        return NonEmpty(shown, value);
      case OPT_ARCH:
        // Debian's names of the two are accepted too.
        if (value == "x86_64" || value == "amd64") {
          Options.Arch = "x86_64";
        } else if (value == "aarch64" || value == "arm64") {
          Options.Arch = "aarch64";
        } else {
          return Fail("invalid architecture " + Quote(value) + " (x86_64 or aarch64)");
        }
        return true;
      case OPT_LEVEL:
        Options.LevelGiven = true;
        return ParseInt(value, 0, PACK_LEVEL_MAX, Options.Level) ||
               Fail("invalid level " + Quote(value) + " for " + shown + " (0 to 5)");
      case OPT_SOLID:
        Options.Solid = true;
        Options.NoSolid = false;
        return true;
      case OPT_NO_SOLID:
        Options.NoSolid = true;
        Options.Solid = false;
        return true;
      case OPT_FILTER:
        Options.FilterGiven = true;
        return ParseFilter(value) || Fail("invalid filter " + Quote(value) +
                                          " (auto, none, x86, x86jump, delta:N, rgb:W, audio:N)");
      case OPT_PPM:
        Options.Method = METHOD_PPM;
        Options.MethodGiven = true;
        Options.PpmGiven = true;
        return !hasValue || ParseInt(value, 2, 64, Options.PpmOrder) ||
               Fail("invalid PPM order " + Quote(value) + " (2 to 64)");
      case OPT_THREADS:
        return ParseInt(value, 1, 256, Options.Threads) ||
               Fail("invalid thread count " + Quote(value) + " (1 to 256)");
      case OPT_PPM_MEMORY:
        Options.PpmMemoryGiven = true;
        return ParseInt(value, 1, 256, Options.PpmMemoryMb) ||
               Fail("invalid PPM memory " + Quote(value) + " (1 to 256 MB)");
      case OPT_METHOD:
        Options.MethodGiven = true;
        if (value == "lz") {
          Options.Method = METHOD_LZ;
          Options.MethodLzGiven = true;
        } else if (value == "ppm") {
          Options.Method = METHOD_PPM;
        } else if (value == "auto") {
          Options.Method = METHOD_AUTO;
        } else {
          return Fail("invalid method " + Quote(value) + " (lz, ppm or auto)");
        }
        return true;
      case OPT_PASSWORD:
        Options.Password = true;
        return true;
      case OPT_PASSWORD_FILE:
        Options.PasswordFile = value;
        return NonEmpty(shown, value);
      case OPT_ENCRYPT_HEADERS:
        Options.EncryptHeaders = true;
        return true;
      case OPT_COMMENT:
        Options.CommentFile = value;
        return NonEmpty(shown, value);
      case OPT_COMMENT_UTF16:
        Options.CommentUtf16 = true;
        return true;
      case OPT_VOLUME_SIZE:
        return ParseByteSize(value, Options.VolumeSize) ||
               Fail("invalid volume size " + Quote(value) + " (a number with k, m or g)");
      case OPT_OLD_VOLUME_NAMES:
        Options.OldVolumeNames = true;
        return true;
      case OPT_QUIET:
        Options.Quiet = true;
        return true;
      case OPT_VERBOSE:
        Options.Verbose = true;
        return true;
      case OPT_HELP:
        Help = true;
        return true;
      case OPT_VERSION:
        Version = true;
        return true;
      case OPT_DIRECTORY:
        if (!NonEmpty(shown, value)) return false;
        Directory = JoinDirectory(Directory, value);
        return true;
      case OPT_EXCLUDE:
        Options.Excludes.push_back(value);
        return NonEmpty(shown, value);
      case OPT_EXCLUDE_FROM: {
        std::string text, reason;
        if (!ReadWhole(value, text, reason))
          return Fail("cannot read the patterns in " + Quote(value) + ": " + reason);
        for (const std::string& line : SplitList(text, '\n'))
          if (!(line.size() == 1 && line[0] == '\r'))
            Options.Excludes.push_back(line.back() == '\r' ? line.substr(0, line.size() - 1)
                                                           : line);
        return true;
      }
      case OPT_EXCLUDE_VCS:
        for (const char* const* name = VCS_NAMES; *name != nullptr; ++name)
          Options.Excludes.push_back(*name);
        return true;
      case OPT_FILES_FROM:
        if (!NonEmpty(shown, value)) return false;
        Words.push_back({value, Directory, true});
        return true;
      case OPT_NULL:
        Null = true;
        return true;
      case OPT_LIST:
      case OPT_TEST:
      case OPT_EXTRACT: {
        const ReadCommand read = def.Id == OPT_LIST   ? READ_LIST
                                 : def.Id == OPT_TEST ? READ_TEST
                                                      : READ_EXTRACT;
        if (Options.Read != READ_NONE && (Options.Read != read || Options.ReadFile != value))
          return Fail("only one of --list, --test and --extract, for one FILE");
        Options.Read = read;
        Options.ReadFile = value;
        return NonEmpty(shown, value);
      }
      case OPT_OVERWRITE:
        Options.Overwrite = OVERWRITE_ALL;
        OverwriteShown = shown;
        return true;
      case OPT_KEEP_OLD_FILES:
        Options.Overwrite = OVERWRITE_KEEP;
        OverwriteShown = shown;
        return true;
      case OPT_SKIP_OLD_FILES:
        Options.Overwrite = OVERWRITE_SKIP;
        OverwriteShown = shown;
        return true;
    }
    return Fail("internal: unhandled option " + shown);
  }

  // Resolves one "--" word. `next` is the following word or null, and `usedNext` is set when it
  // was taken as the value, so that the caller skips it.
  bool Long(const std::string& word, const char* next, bool& usedNext) {
    const size_t eq = word.find('=');
    // Splits at the first '=', so the value may contain more of them. For "--level=2", eq is 7:
    // the name is the 5 characters from index 2, and the value starts at index 8.
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionDef* found = nullptr;
    int prefixMatches = 0;
    for (const OptionDef& def : OPTIONS) {
      if (name == def.Long) {
        found = &def;
        // An exact match resets the count, dropping prefix matches found earlier, and ends the
        // search. Without this "--password" would be ambiguous, as it also begins "password-file".
        prefixMatches = 1;
        break;
      }
      // A comparison over zero characters matches every row, so the empty name in "--=x" is kept
      // out and ends up as an unknown option.
      if (!name.empty() && strncmp(def.Long, name.c_str(), name.size()) == 0) {
        found = &def;
        ++prefixMatches;
      }
    }
    if (found == nullptr) return Fail("unknown option " + Quote("--" + name));
    if (prefixMatches > 1) return Fail("ambiguous option " + Quote("--" + name));
    // Messages from here on show the full name, even when a prefix was typed.
    const std::string shown = std::string("--") + found->Long;
    if (eq != std::string::npos) {
      if (found->Arg == ARG_NONE) {
        if (found->Id == OPT_PASSWORD) {
          return Fail(
              "--password takes no value: a password is never given on the command "
              "line (it is asked for, or read with --password-file)");
        }
        return Fail("option " + Quote(shown) + " takes no value");
      }
      return Apply(*found, shown, word.substr(eq + 1), true);
    }
    if (found->Arg == ARG_REQUIRED) {
      if (next == nullptr) return Fail("option " + Quote(shown) + " needs a value");
      usedNext = true;
      // The next word is taken whatever it looks like, even if it starts with '-' or is "--".
      return Apply(*found, shown, next, true);
    }
    return Apply(*found, shown, std::string(), false);
  }

  // Walks the letters of a group from left to right. In "-qm0" the q is applied first, then m
  // takes the rest, "0", as its value and ends the word.
  bool Short(const std::string& word, const char* next, bool& usedNext) {
    for (size_t i = 1; i < word.size(); ++i) {
      const OptionDef* found = nullptr;
      for (const OptionDef& def : OPTIONS) {
        if (def.Short != 0 && def.Short == word[i]) found = &def;
      }
      if (found == nullptr) return Fail("unknown option " + Quote(std::string("-") + word[i]));
      const std::string shown = std::string("-") + word[i];
      // Every kind but ARG_NONE is treated as needing a value here; no row gives a short alias to
      // an ARG_OPTIONAL option.
      if (found->Arg == ARG_NONE) {
        if (!Apply(*found, shown, std::string(), false)) return false;
        continue;
      }
      // The whole rest of the word is the value, with no '=' removed: "-m=3" passes "=3", which is
      // not a valid level.
      if (i + 1 < word.size()) return Apply(*found, shown, word.substr(i + 1), true);
      if (next == nullptr) return Fail("option " + Quote(shown) + " needs a value");
      usedNext = true;
      return Apply(*found, shown, next, true);
    }
    return true;
  }

  // An operand, or a -T list to be read in its place.
  struct Word {
    std::string Text;
    std::string Directory;  // the -C in effect where it stood
    bool IsList;
  };
  void Operand(const std::string& text) { Words.push_back({text, Directory, false}); }

  bool Help = false;
  bool Version = false;
  bool Null = false;
  std::string Directory;
  std::string OverwriteShown;
  std::vector<Word> Words;

 private:
  bool Fail(const std::string& message) {
    if (Error.empty()) Error = message;
    return false;
  }

  bool NonEmpty(const std::string& shown, const std::string& value) {
    return !value.empty() || Fail("option " + Quote(shown) + " needs a value");
  }

  bool ParseFilter(const std::string& value) {
    static const struct {
      const char* Name;
      FilterChoice Kind;
      long Low, High;  // range of the number after ':'; 0, 0 for none
    } kinds[] = {
        {"auto", FILTER_AUTO, 0, 0},    {"none", FILTER_NONE, 0, 0},
        {"x86", FILTER_X86, 0, 0},      {"x86jump", FILTER_X86_JUMP, 0, 0},
        {"delta", FILTER_DELTA, 1, 32}, {"rgb", FILTER_RGB, 3, 32768},
        {"audio", FILTER_AUDIO, 1, 32},
    };
    const size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    for (const auto& k : kinds) {
      if (name != k.Name) continue;
      Options.Filter = k.Kind;
      if (k.High == 0) return colon == std::string::npos;
      return colon != std::string::npos &&
             ParseInt(value.substr(colon + 1), k.Low, k.High, Options.FilterArg);
    }
    return false;
  }

  PackOptions& Options;
  std::string& Error;
};

}  // namespace

// Leaves `value` untouched on failure. "4g" gives 4 * 2^30 = 4294967296.
bool ParseByteSize(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Nineteen digits stay below 10^19, which fits in 64 bits, so the conversion cannot overflow;
  // leading zeros count towards the limit.
  if (digits == 0 || digits > 19) return false;
  uint64_t scale = 1;
  const std::string suffix = text.substr(digits);
  if (suffix == "k" || suffix == "K") {
    scale = uint64_t{1} << 10;
  } else if (suffix == "m" || suffix == "M") {
    scale = uint64_t{1} << 20;
  } else if (suffix == "g" || suffix == "G") {
    scale = uint64_t{1} << 30;
  } else if (!suffix.empty()) {
    return false;
  }
  // strtoull sets errno only on an error, so an old value must be cleared first.
  errno = 0;
  const unsigned long long n = strtoull(text.substr(0, digits).c_str(), nullptr, 10);
  // Dividing tests the product before it can wrap. With "g" the largest count accepted is 2^34 -
  // 1, or 17179869183.
  if (errno != 0 || n == 0 || n > UINT64_MAX / scale) return false;
  value = n * scale;
  return true;
}

namespace {

// The command line of --list, --test and --extract: FILE and, for
// extraction, -C, the overwrite answer and --password-file; nothing that
// only packing uses.
ParseOutcome CheckReading(const Parser& parser, const PackOptions& o, std::string& error) {
  const char* const command = o.Read == READ_LIST   ? "--list"
                              : o.Read == READ_TEST ? "--test"
                                                    : "--extract";
  const char* packing = nullptr;
  if (!parser.Words.empty()) {
    error = std::string(command) + " reads FILE alone; " + Quote(parser.Words[0].Text) +
            " is not used (try 'vokpack --help')";
    return PARSE_ERROR;
  }
  if (o.Sfx)
    packing = "--sfx";
  else if (!o.Module.empty())
    packing = "--module";
  else if (o.LevelGiven)
    packing = "--level";
  else if (o.Solid)
    packing = "--solid";
  else if (o.FilterGiven)
    packing = "--filter";
  else if (o.MethodGiven)
    packing = "--ppm or --method";
  else if (o.PpmMemoryGiven)
    packing = "--ppm-memory";
  else if (o.Password)
    packing = "--password";
  else if (o.EncryptHeaders)
    packing = "--encrypt-headers";
  else if (!o.CommentFile.empty() || o.CommentUtf16)
    packing = "--comment";
  else if (o.VolumeSize != 0 || o.OldVolumeNames)
    packing = "--volume-size";
  else if (!o.Excludes.empty())
    packing = "--exclude";
  else if (parser.Null)
    packing = "--null";
  else if (o.Threads != 0)
    packing = "--threads";
  if (packing != nullptr) {
    error = std::string(packing) + " is for packing; it cannot be combined with " + command;
    return PARSE_ERROR;
  }
  if (o.Read != READ_EXTRACT && !parser.OverwriteShown.empty()) {
    error = parser.OverwriteShown + " answers the question of --extract; " + command +
            " writes no files";
    return PARSE_ERROR;
  }
  if (o.Read != READ_EXTRACT && !o.Directory.empty()) {
    error =
        std::string("-C is the directory --extract writes into; ") + command + " writes no files";
    return PARSE_ERROR;
  }
  return PARSE_RUN;
}

}  // namespace

bool ParseSourceDateEpoch(const char* text, int64_t& seconds) {
  if (text == nullptr || *text == 0 || strlen(text) > 18) return false;
  int64_t v = 0;
  for (const char* c = text; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
  }
  seconds = v;
  return true;
}

// GNU tar's list for --exclude-vcs.
const char* const VCS_NAMES[] = {"CVS",
                                 ".cvsignore",
                                 "RCS",
                                 "SCCS",
                                 ".git",
                                 ".gitignore",
                                 ".gitattributes",
                                 ".gitmodules",
                                 ".arch-ids",
                                 "{arch}",
                                 "=RELEASE-ID",
                                 "=meta-update",
                                 "=update",
                                 ".bzr",
                                 ".bzrignore",
                                 ".bzrtags",
                                 ".hg",
                                 ".hgignore",
                                 ".hgtags",
                                 "_darcs",
                                 ".svn",
                                 nullptr};

ParseOutcome ParsePackOptions(int argc, const char* const* argv, PackOptions& options,
                              std::string& error) {
  error.clear();
  Parser parser(options, error);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    bool usedNext = false;
    bool ok = true;
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      parser.Operand(word);  // "-" alone is an operand too
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word[1] == '-') {
      ok = parser.Long(word, next, usedNext);
    } else {
      ok = parser.Short(word, next, usedNext);
    }
    if (!ok) return PARSE_ERROR;
    if (usedNext) ++i;
  }
  if (parser.Help) return PARSE_HELP;
  if (parser.Version) return PARSE_VERSION;
  options.Directory = parser.Directory;
  if (options.Read != READ_NONE) return CheckReading(parser, options, error);

  // OUTPUT is the first operand; the PATHs follow in order, each -T list's
  // names where the list stood.
  bool haveOutput = false;
  bool listGiven = false;
  for (const Parser::Word& w : parser.Words) {
    if (!w.IsList) {
      if (!haveOutput) {
        options.Output = w.Text;
        haveOutput = true;
      } else {
        options.Paths.push_back(w.Text);
        options.PathDirs.push_back(w.Directory);
        options.PathListed.push_back(false);
      }
      continue;
    }
    listGiven = true;
    std::string text, reason;
    if (!ReadWhole(w.Text, text, reason)) {
      error = "cannot read the names in " + Quote(w.Text) + ": " + reason;
      return PARSE_ERROR;
    }
    for (const std::string& name : SplitList(text, parser.Null ? '\0' : '\n')) {
      options.Paths.push_back(name);
      options.PathDirs.push_back(w.Directory);
      options.PathListed.push_back(true);
    }
  }
  if (!haveOutput) {
    error = "missing OUTPUT and PATH (try 'vokpack --help')";
    return PARSE_ERROR;
  }
  if (options.Paths.empty() && !listGiven) {
    error = "missing PATH to pack after " + Quote(options.Output) + " (try 'vokpack --help')";
    return PARSE_ERROR;
  }
  if (!parser.OverwriteShown.empty()) {
    error = parser.OverwriteShown + " answers the question of --extract; it does not pack";
    return PARSE_ERROR;
  }
  if (!options.Module.empty() && !options.Sfx) {
    error = "--module is only used with --sfx";
    return PARSE_ERROR;
  }
  if (!options.Arch.empty() && !options.Sfx) {
    error = "--arch is only used with --sfx";
    return PARSE_ERROR;
  }
  if (options.EncryptHeaders && !options.Password && options.PasswordFile.empty()) {
    error = "--encrypt-headers needs --password or --password-file";
    return PARSE_ERROR;
  }
  // Each volume after the first opens with its own archive header, which the
  // module reads before it can ask for a password.
  if (options.EncryptHeaders && options.VolumeSize != 0) {
    error = "--volume-size cannot be used with --encrypt-headers";
    return PARSE_ERROR;
  }
  if (options.CommentUtf16 && options.CommentFile.empty()) {
    error = "--comment-utf16 needs --comment FILE";
    return PARSE_ERROR;
  }
  if (options.PpmGiven && options.MethodLzGiven) {
    error = "--ppm asks for the PPM coder; it cannot be combined with --method lz";
    return PARSE_ERROR;
  }
  if (options.PpmMemoryGiven && options.Method == METHOD_LZ) {
    error = "--ppm-memory needs --ppm or --method ppm|auto";
    return PARSE_ERROR;
  }
  if (options.Method != METHOD_LZ && options.LevelGiven && options.Level == 0) {
    error = std::string(options.Method == METHOD_PPM ? "--ppm" : "--method auto") +
            " compresses; it cannot be combined with -m0 (store)";
    return PARSE_ERROR;
  }
  if (options.OldVolumeNames && options.VolumeSize == 0) {
    error = "--old-volume-names needs --volume-size";
    return PARSE_ERROR;
  }
  return PARSE_RUN;
}

// Expects options that ParsePackOptions has accepted, and returns an empty string when there is
// nothing to refuse.
std::string NotSupportedYet(const PackOptions& o, bool lzAvailable) {
  // Narrower than the parser's range of 3 to 32768: "rgb:12" passes, while "rgb:3" is too small
  // and "rgb:10" leaves a remainder of 1.
  if (o.Filter == FILTER_RGB && (o.FilterArg < 6 || o.FilterArg % 3 != 0)) {
    return "rgb:W needs a row width in bytes that is a multiple of 3, at least 6";
  }
  // LevelGiven matters here: without it the default level of 3 would be refused although nobody
  // asked for compression.
  if (!lzAvailable && o.LevelGiven && o.Level != 0) {
    return "compression levels 1 to 5 are not supported yet; use -m0 to store";
  }
  return std::string();
}

}  // namespace pack
