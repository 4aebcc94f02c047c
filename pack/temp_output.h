// TempOutput: the file a run writes, beside OUTPUT under a hidden temporary
// name, renamed to OUTPUT only when it is complete.
//
// Until then OUTPUT is left as it was: the destructor removes the temporary
// file, and so do SIGINT, SIGTERM and SIGHUP (the handler also wipes the key
// cache). One run at a time: the handler knows the file by a static name.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "pack/pack_report.h"

namespace pack {

class TempOutput {
 public:
  TempOutput() = default;
  ~TempOutput();
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  // Creates the temporary file beside `output` and installs the handlers;
  // false, reported, when it cannot be made.
  bool Open(const std::string& output, PackReport& report);
  FILE* File() const { return Out; }
  // Flushes the file, gives it the mode (executable for a self-extracting
  // program, less the umask), syncs it and renames it to `output`; `size` is
  // its length. PX_OK, or PX_FAILED reported.
  int Commit(const std::string& output, bool executable, uint64_t& size, PackReport& report);

 private:
  FILE* Out = nullptr;
  std::string Temp;
};

}  // namespace pack
