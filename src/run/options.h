// RunOptions: the run's settings, built by main from its one switch and passed
// by pointer to the archive, the extractor and the lister. The overwrite
// question and the header password change it during the run, and those
// changes hold for everything that runs later.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/text_list.h"
#include "run/errors.h"

// OVW_KEEP is never set by the question: a reader given --keep-old-files
// answers every existing file with an error instead of asking.
enum { OVW_ASK = 0, OVW_ALL = 1, OVW_NEVER = 2, OVW_KEEP = 3 };

enum { PASSWORD_MAX = 128 };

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

// Overwrites `size` bytes with zeros in a way the compiler cannot drop.
void WipeMemory(void* data, size_t size);

// '-' and '/' introduce the switch.
bool IsSwitchChar(char c);
// The upper-cased letter of the switch in argument 1, or 0 when there is none.
char ReadSwitch(int argc, const char* const* argv);
// Sets Command from the switch; '?' shows the usage and ends the process.
void ApplySwitch(RunOptions* options, int argc, const char* const* argv);

// "\nVOK SFX archive" on standard output.
void ShowBanner();
// The banner, the four usage lines and "\n"; ends the process with XC_USAGE.
VOK_NORETURN void ShowUsage();
