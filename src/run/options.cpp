// RunOptions and the command line. The module takes at most one switch, in
// argument 1: '-' or '/' and a letter (case-insensitive); only the first two
// characters of the argument count and everything else is ignored.
#include "run/options.h"

#include <string.h>

#include <atomic>

#include "platform/strings.h"
#include "platform/wildcards.h"
#include "run/errors.h"

// Turns the command line into the run's settings, tells whether an entry name is selected, and
// wipes the password when the settings go. ApplySwitch changes only Command, by the letter
// ReadSwitch finds, so a missing or unknown switch keeps the default 'X'. '?' does not return:
// ShowUsage ends the process through ErrState.Terminate.
void WipeMemory(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; i++) p[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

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
  // The list keeps its own reading position, so without the rewind a second name would meet only
  // the masks the first one left over.
  options->Masks.Rewind();
  while (options->Masks.Next(&mask, &wide))
    if (MatchMask(mask, name, WILD_PATHS)) return true;
  return false;
}

bool IsSwitchChar(char c) {
  return c == '-' || c == '/';
}

char ReadSwitch(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || !IsSwitchChar(argv[1][0])) return 0;
  // "-test" gives 'T'. A lone "-" gives its terminating zero, which ApplySwitch ignores like an
  // unknown letter.
  return char(ToUpperAscii(static_cast<unsigned char>(argv[1][1])));
}

void ApplySwitch(RunOptions* options, int argc, const char* const* argv) {
  switch (ReadSwitch(argc, argv)) {
    case 'T':
      options->Command = 'T';
      break;
    case 'V':
      options->Command = 'V';
      break;
    case '?':
      ShowUsage();
      break;
    default:
      break;
  }
}

void ShowBanner() {
  PrintOut("%s", Msg("\nVOK SFX archive"));
}

void ShowUsage() {
  ShowBanner();
  PrintOut("%s", Msg("\n\n<Commands>"));
  PrintOut("%s", Msg("\n  -x      Extract from archive (default)"));
  PrintOut("%s", Msg("\n  -t      Test archive files"));
  PrintOut("%s", Msg("\n  -v      Verbosely list contents of archive"));
  PrintOut("\n");
  ErrState.Terminate(XC_USAGE);
}
