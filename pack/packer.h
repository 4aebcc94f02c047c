// The packing driver behind vokpack.
//
// One run: walk the PATHs (tree_walk.h), open a temporary file beside
// OUTPUT, put the module in front when a self-extracting program is asked
// for, write the marker and the archive header, then one entry per item,
// then the end block, and finally give the file its mode and rename it to
// OUTPUT. Any failure removes the temporary file, so OUTPUT is either the
// complete new archive or left as it was; SIGINT and SIGTERM remove it too.
//
// File data streams through one fixed buffer: the header goes out first with
// the size seen at the walk, the data follows with its CRC-32 computed on the
// way, and the header is patched with the CRC afterwards. A file whose size
// changed in between stops the run, since its header would lie.
#pragma once

#include <stdio.h>

#include <string>

#include "pack/pack_options.h"

namespace pack {

enum { PACK_BUFFER_SIZE = 1 << 20 };

// Where a run reports: stdout for -v lines, stderr for warnings, errors and
// the progress line (shown only when ShowProgress is set).
struct PackConsole {
  FILE* Out = stdout;
  FILE* Err = stderr;
  bool ShowProgress = false;
};

// Packs as the options say; returns the exit code (PX_OK, PX_FAILED).
// `selfPath` is the packer's own executable, beside which the module is
// looked for first.
int RunPacker(const PackOptions& options, const std::string& selfPath, const PackConsole& console);

// The module used for --sfx: --module; else voksfx beside `selfPath`; else
// ../lib/vok/voksfx from `selfPath`'s directory; else
// `installedModule`, the module's place under the prefix the packer was
// built for. For an --arch other than PACK_NATIVE_ARCH each place holds it
// as ARCH/voksfx (lib/vok/aarch64/voksfx). Empty when none of them is a
// regular file.
std::string FindModule(const PackOptions& options, const std::string& selfPath,
                       const std::string& installedModule = PACK_INSTALLED_MODULE);

}  // namespace pack
