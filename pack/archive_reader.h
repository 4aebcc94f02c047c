// Reading an archive or a self-extracting program without running it.
//
// `vokpack --list FILE`, `--test FILE` and `--extract FILE` hand FILE to the
// module's own library code (the lister, the Extractor, the Archive with its
// marker scan and volume continuation), so they print exactly what the
// module's -v, -t and plain run print, find the archive where the module
// finds it (at offset 0 or behind a module image) and follow a volume set
// from the first volume's name. Nothing in FILE is ever executed, and FILE
// needs no execute bit. The differences from running the program are the
// ones a reader on this side needs: extraction goes into the -C directory,
// the overwrite question can be answered in advance, a password can come
// from a file, and FILE's own attributes are left alone.
#pragma once

#include "pack/pack_options.h"

namespace pack {

// Runs the read command of `options` (Read is not READ_NONE) and returns the
// module's exit code for it; 2 when -C or --password-file cannot be used.
int RunReader(const PackOptions& options);

}  // namespace pack
