#include "extract/run_options.h"

#include <string.h>

#include "crypto/wipe_memory.h"
#include "platform/wildcards.h"

RunOptions::RunOptions() {
  memset(Password, 0, sizeof(Password));
}

RunOptions::~RunOptions() {
  Masks.Clear();
  Archives.Clear();
  WipeMemory(Password, sizeof(Password));
  Command = 0;
  TestOnly = false;
  OverwriteMode = 0;
}

bool MatchesMasks(RunOptions* options, const char* name) {
  const char* mask = nullptr;
  const WideChar* wide = nullptr;
  options->Masks.Rewind();
  while (options->Masks.Next(&mask, &wide))
    if (MatchMask(mask, name, WILD_PATHS)) return true;
  return false;
}
