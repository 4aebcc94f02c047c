// Runs a piece of the base layer in a forked child with standard input fed
// from a string and standard output and error captured separately, and
// reports how the child ended. The base layer ends the process on fatal
// errors and writes the console directly, so its tests look at a whole
// child: bytes on each stream and the exit status.
#pragma once

#include <functional>
#include <string>

#include "support/run_process.h"

namespace voktest {

// Out, Err, ExitCode (-1 when ended by a signal) and Signal.
using ChildResult = ProcessResult;

// `input` is written to the child's standard input, which is then closed;
// closeStdin closes it from the start instead. The child returns 0 when `body`
// returns.
inline ChildResult RunInChild(const std::function<void()>& body, const std::string& input = "",
                              bool closeStdin = false) {
  ProcessOptions options;
  options.Input = input;
  options.CloseStdin = closeStdin;
  return RunInChildProcess(body, options);
}

}  // namespace voktest
