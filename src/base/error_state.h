// The process-wide error state.
//
// Every problem the program meets is recorded here as an exit code; the code
// the process finally returns is decided by a fixed precedence (Record), and
// `Errors` counts every record, warnings included, for the run's summary line.
// Conditions the program cannot continue from end the process through
// ErrorState::Terminate, which first deletes the output files still being
// written (File::DeleteUnfinished).
#pragma once

#include "base/compiler.h"

// Exit codes. 4 and 6 are never produced.
enum {
  XC_OK = 0,
  XC_WARNING = 1,
  XC_FATAL = 2,
  XC_BADCRC = 3,
  XC_WRITE = 5,
  XC_USAGE = 7,
  XC_MEMORY = 8,
  XC_CREATE = 9,
  XC_BREAK = 255,
};

// Capacity of Abort's message buffer, terminating zero included.
enum { ABORT_BUFFER = 2048 };

class ErrorState {
 public:
  // Back to (0, 0); main does this once at start.
  void Reset();

  // Records `code` by precedence and counts one error:
  // 1 and 255 only over 0; 2 only over 0 or 1; every other code replaces.
  void Record(int code);

  // A thread's own step in front of Terminate: it runs first, with the code,
  // and either returns (Terminate goes on) or never returns. Null removes it.
  typedef void (*TerminateRoute)(int code);
  static void SetTerminateRoute(TerminateRoute route);
  // The same in front of Record (it runs first, then Record goes on).
  typedef void (*RecordRoute)();
  static void SetRecordRoute(RecordRoute route);

  // Record, delete unfinished output, exit(code). The status is `code` even
  // when the precedence kept another ExitCode.
  VOK_NORETURN void Terminate(int code);

  // Prints "\n<message>" to standard error and "\nProgram aborted\n" to
  // standard output; an empty message prints nothing. Does not end the process.
  void Abort(const char* format, ...) VOK_PRINTF(2, 3);

  // Abort with the message, then Terminate with the code shown.
  VOK_NORETURN void OutOfMemory();                // "Not enough memory", 8
  VOK_NORETURN void FailRead(const char* name);   // "Read error in the file %s", 2
  VOK_NORETURN void FailWrite(const char* name);  // "Write error in the file %s", 5
  VOK_NORETURN void FailSeek(const char* name);   // "Seek error in the file %s", 2
  VOK_NORETURN void FailClose(const char* name);  // "Cannot close the file %s", 2

  // Reports the write error and asks Retry/Abort; true only for Retry.
  bool RetryWrite(const char* name);

  // "\nCannot open %s" / "\nCannot create %s" on standard error; no code recorded.
  void ReportOpen(const char* name);
  void ReportCreate(const char* name);

  int ExitCode = XC_OK;
  int Errors = 0;
};

// The one error state of the process.
extern ErrorState ErrState;
