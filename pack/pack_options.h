// The packer's command line.
//
//   vokpack [OPTION]... OUTPUT PATH...
//
// GNU conventions: long options with '--name' or '--name=value' (a unique
// prefix of a long name is accepted), short aliases that may be grouped
// ('-qv') and take their value attached or as the next word ('-m0', '-m 0'),
// options anywhere among the operands, and '--' ending the options. The
// parser is table-driven over the whole option set the packer will have;
// options whose feature is not built yet are parsed and checked all the same
// and then refused by NotSupportedYet with one clear line, so a later feature
// only replaces that refusal.
//
// A password is never taken from the command line: '--password' takes no
// value (the packer asks on the terminal) and '--password-file' names a file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace pack {

enum { PACK_LEVEL_DEFAULT = 3, PACK_LEVEL_MAX = 5 };

// Exit codes of vokpack.
enum { PX_OK = 0, PX_FAILED = 1, PX_USAGE = 2 };

enum FilterChoice {
  FILTER_AUTO,
  FILTER_NONE,
  FILTER_X86,
  FILTER_X86_JUMP,
  FILTER_DELTA,
  FILTER_RGB,
  FILTER_AUDIO
};
enum MethodChoice { METHOD_LZ, METHOD_PPM, METHOD_AUTO };

// Reading an archive instead of writing one (--list, --test, --extract).
enum ReadCommand { READ_NONE, READ_LIST, READ_TEST, READ_EXTRACT };
// The answer --extract gives to the overwrite question.
enum OverwriteAnswer { OVERWRITE_ASK, OVERWRITE_ALL, OVERWRITE_KEEP, OVERWRITE_SKIP };

struct PackOptions {
  std::string Output;
  std::vector<std::string> Paths;
  // For each PATH the directory it is taken relative to (-C), "" for the
  // directory vokpack was started in. OUTPUT is never affected by -C.
  std::vector<std::string> PathDirs;
  std::vector<bool> PathListed;  // parallel to Paths: the name came from a -T list
  // The -C in effect at the end of the command line: --extract's target.
  std::string Directory;
  // Shell patterns of --exclude, --exclude-from and --exclude-vcs.
  std::vector<std::string> Excludes;

  ReadCommand Read = READ_NONE;
  std::string ReadFile;  // the archive or program --list, --test, --extract read
  OverwriteAnswer Overwrite = OVERWRITE_ASK;

  // SOURCE_DATE_EPOCH: stored times later than this are clamped to it; -1
  // when it is not set. Taken from the environment by the command.
  int64_t TimeClamp = -1;

  bool Sfx = false;
  std::string Module;  // empty: looked for by FindModule (sfx_module.h)
  std::string Arch;    // the module's architecture; empty: PACK_NATIVE_ARCH
  int Level = PACK_LEVEL_DEFAULT;
  bool LevelGiven = false;
  // Solid: --solid; NoSolid: --no-solid (the last one given wins). With
  // neither, a directory or several files are packed as one solid run.
  bool Solid = false;
  bool NoSolid = false;
  bool Quiet = false;
  bool Verbose = false;

  FilterChoice Filter = FILTER_AUTO;
  bool FilterGiven = false;
  int FilterArg = 0;  // channels for delta and audio, row width for rgb

  MethodChoice Method = METHOD_LZ;
  bool MethodGiven = false;
  bool PpmGiven = false;       // --ppm itself
  bool MethodLzGiven = false;  // --method lz itself
  int PpmOrder = 6;
  int PpmMemoryMb = 64;
  bool PpmMemoryGiven = false;

  bool Password = false;
  std::string PasswordFile;
  bool EncryptHeaders = false;

  std::string CommentFile;
  bool CommentUtf16 = false;

  // --threads / -j: files packed at once file by file; 0: one per online
  // processor.
  int Threads = 0;

  uint64_t VolumeSize = 0;  // 0: one file
  bool OldVolumeNames = false;

  // Not on the command line. In a solid run a file that packs to more than
  // its size stays packed (keeping the run) while the growth is below 1/64
  // of the size plus this many bytes; tests lower it to reach the stored
  // fallback inside a run.
  uint64_t SolidSlack = 1024;
};

enum ParseOutcome { PARSE_RUN, PARSE_HELP, PARSE_VERSION, PARSE_ERROR };

// Parses argv[1..argc-1]. On PARSE_ERROR `error` holds one line without the
// program name and without a line feed.
ParseOutcome ParsePackOptions(int argc, const char* const* argv, PackOptions& options,
                              std::string& error);

// The first option given whose feature is not built yet, as a message line;
// empty when everything asked for is available. `lzAvailable` tells whether
// the LZ encoder is built in (levels 1 to 5).
std::string NotSupportedYet(const PackOptions& options, bool lzAvailable);

// SOURCE_DATE_EPOCH's value: decimal seconds since 1970. False for anything
// else.
bool ParseSourceDateEpoch(const char* text, int64_t& seconds);

// The names of the version-control files and directories --exclude-vcs
// leaves out, null-terminated.
extern const char* const VCS_NAMES[];

// Parses SIZE with an optional k, m or g suffix (powers of 1024). False for
// anything else, for 0 and on overflow.
bool ParseByteSize(const std::string& text, uint64_t& value);

extern const char PACK_USAGE[];
extern const char PACK_VERSION[];

// Where an install puts the module: PREFIX/lib/vok/voksfx for the prefix the
// packer was configured with; the last place FindModule looks.
extern const char PACK_INSTALLED_MODULE[];

// The architecture vokpack itself runs on (x86_64, aarch64), whose module
// is lib/vok/voksfx; the module of another one is lib/vok/ARCH/voksfx.
extern const char PACK_NATIVE_ARCH[];

}  // namespace pack
