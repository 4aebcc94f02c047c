// The module's command line: at most one switch, in argument 1, and the
// usage text it can ask for.
#pragma once

#include "base/compiler.h"
#include "extract/run_options.h"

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
