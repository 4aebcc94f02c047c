// vokpack: packs files and directories into a VOK archive or a
// self-extracting program, and reads either without running it. The work is
// in pack/: the options (pack_options.h), the walk (tree_walk.h), the driver
// (packer.h), the block writer (archive_writer.h) and the reader
// (archive_reader.h).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "pack/archive_reader.h"
#include "pack/pack_options.h"
#include "pack/packer.h"

namespace {

// The packer's own executable, to find the module beside it. Without /proc,
// argument 0 serves when it names a directory; a bare name was found on PATH
// and says nothing about where the program lies (and "." is no place to take
// a module from), so then only the installed module is looked for.
std::string SelfPath(const char* argv0) {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  if (argv0 != nullptr && strchr(argv0, '/') != nullptr) return argv0;
  return std::string();
}

// Levels 1 to 5 compress with the LZ encoder.
constexpr bool LZ_AVAILABLE = true;

}  // namespace

int main(int argc, char** argv) {
  pack::PackOptions options;
  std::string error;
  switch (pack::ParsePackOptions(argc, argv, options, error)) {
    case pack::PARSE_HELP:
      fputs(pack::PACK_USAGE, stdout);
      return fflush(stdout) == 0 ? pack::PX_OK : pack::PX_FAILED;
    case pack::PARSE_VERSION:
      fputs(pack::PACK_VERSION, stdout);
      return fflush(stdout) == 0 ? pack::PX_OK : pack::PX_FAILED;
    case pack::PARSE_ERROR:
      fprintf(stderr, "vokpack: %s\n", error.c_str());
      return pack::PX_USAGE;
    case pack::PARSE_RUN:
      break;
  }
  if (options.Read != pack::READ_NONE) return pack::RunReader(options);
  // Reproducible builds set SOURCE_DATE_EPOCH; no stored time is later. Set
  // but empty counts as not set.
  const char* epoch = getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != 0 && !pack::ParseSourceDateEpoch(epoch, options.TimeClamp)) {
    fprintf(stderr, "vokpack: SOURCE_DATE_EPOCH must be seconds since 1970, not '%s'\n", epoch);
    return pack::PX_USAGE;
  }
  const std::string missing = pack::NotSupportedYet(options, LZ_AVAILABLE);
  if (!missing.empty()) {
    fprintf(stderr, "vokpack: %s\n", missing.c_str());
    return pack::PX_USAGE;
  }
  pack::PackConsole console;
  console.ShowProgress = isatty(STDERR_FILENO) != 0;
  return pack::RunPacker(options, SelfPath(argv[0]), console);
}
