// vokpack: packs files and directories into a VOK archive or a
// self-extracting program. The work is in pack/: the options
// (pack_options.h), the walk (tree_walk.h), the driver (packer.h) and the
// block writer (archive_writer.h).
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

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
  const std::string missing = pack::NotSupportedYet(options, LZ_AVAILABLE);
  if (!missing.empty()) {
    fprintf(stderr, "vokpack: %s\n", missing.c_str());
    return pack::PX_USAGE;
  }
  pack::PackConsole console;
  console.ShowProgress = isatty(STDERR_FILENO) != 0;
  return pack::RunPacker(options, SelfPath(argv[0]), console);
}
