// RunOptions: the run's settings, built by main from its one switch and passed
// by pointer to the extractor and the lister (the archive gets only the
// password buffer). The overwrite question and the header password change it
// during the run, and those changes hold for everything that runs later.
#pragma once

#include <stdint.h>

#include "archive/archive.h"
#include "platform/text_list.h"

// OVW_KEEP is never set by the question: a reader given --keep-old-files
// answers every existing file with an error instead of asking.
enum { OVW_ASK = 0, OVW_ALL = 1, OVW_NEVER = 2, OVW_KEEP = 3 };

struct RunOptions {
  RunOptions();
  // Frees the lists and overwrites the whole record, the password included.
  ~RunOptions();
  RunOptions(const RunOptions&) = delete;
  RunOptions& operator=(const RunOptions&) = delete;

  char Command = 'X';  // 'X' extract, 'T' test, 'V' list
  bool TestOnly = false;
  int32_t OverwriteMode = OVW_ASK;
  char Password[PASSWORD_MAX];
  TextList Masks;
  TextList Archives;
};

// Whether an entry name is selected by one of the run's masks, with the path
// rules of MatchMask.
bool MatchesMasks(RunOptions* options, const char* name);
