// PackReport: everything a packing run says.
//
// stdout carries the -v lines ("adding NAME", "volume NAME"); stderr the
// walk's notes, the errors, the progress line and the closing summary. The
// progress line is drawn over itself with '\r' and is wiped before any other
// line goes to stderr, so an error never lands in the middle of it. The
// report also counts the bytes read against the walk's total, as the
// percentage and the summary need both.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "pack/pack_options.h"
#include "pack/tree_walk.h"

namespace pack {

// Where a run reports: stdout for -v lines, stderr for warnings, errors and
// the progress line (shown only when ShowProgress is set).
struct PackConsole {
  FILE* Out = stdout;
  FILE* Err = stderr;
  bool ShowProgress = false;
};

// strerror of the current errno.
std::string Errno();

class PackReport {
 public:
  PackReport(const PackOptions& options, const PackConsole& console);

  // Where the password is asked.
  FILE* Err() const { return Console.Err; }

  // "vokpack: MESSAGE" on stderr; PX_FAILED, or false for Refuse.
  int Fail(const std::string& message);
  bool Refuse(const std::string& message);
  // The output could not be written (errno says why); PX_FAILED.
  int WriteFailed();
  // A note that does not end the run (the walk's).
  void Note(const std::string& message);

  // -v lines on stdout.
  void Adding(const PackItem& item);
  void Volume(const std::string& name);

  // The bytes to read in all, and those read so far; a file packed again
  // after a failed try takes its count back with Rewind.
  void SetTotal(uint64_t total) { Total = total; }
  uint64_t Done() const { return DoneBytes; }
  void Read(uint64_t n) { DoneBytes += n; }
  void Rewind(uint64_t done) { DoneBytes = done; }

  // The percentage done and the name of `item`, redrawn when either changes.
  void Progress(const PackItem& item);
  void ClearProgress();

  // One line on stderr, as zstd and xz print theirs. The ratio is the
  // archive's to the input's; a module in front is counted apart.
  void Summary(size_t entries, uint64_t written, size_t moduleSize) const;
  // The run's exit code: PX_FAILED, with a line that says so, when the walk
  // left names out.
  int Close(size_t leftOut) const;

 private:
  const PackOptions& Options;
  const PackConsole& Console;
  double Started = 0;
  uint64_t Total = 0;
  uint64_t DoneBytes = 0;
  int ShownPercent = -1;
  const PackItem* ShownItem = nullptr;
  bool ProgressShown = false;
};

}  // namespace pack
