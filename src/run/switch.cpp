// The command line. The module takes at most one switch, in argument 1: '-'
// or '/' and a letter (case-insensitive); only the first two characters of
// the argument count and everything else is ignored.
#include "run/switch.h"

#include "base/console.h"
#include "base/error_state.h"
#include "platform/strings.h"

bool IsSwitchChar(char c) {
  return c == '-' || c == '/';
}

char ReadSwitch(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || !IsSwitchChar(argv[1][0])) return 0;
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
