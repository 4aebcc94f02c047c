// BitOutput is header-only: Put runs for every symbol the encoder writes and
// is inlined into the block writer. This file keeps the library's one-class-
// one-file layout.
#include "pack/bit_writer.h"
