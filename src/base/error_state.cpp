// The error state: the exit code by precedence and the fatal exits.
#include "base/error_state.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "base/console.h"
#include "base/prompts.h"
#include "platform/file.h"
#include "platform/shown_name.h"

ErrorState ErrState;

void ErrorState::Reset() {
  ExitCode = XC_OK;
  Errors = 0;
}

namespace {
thread_local ErrorState::TerminateRoute Route = nullptr;
thread_local ErrorState::RecordRoute BeforeRecord = nullptr;
}  // namespace

void ErrorState::SetTerminateRoute(TerminateRoute route) {
  Route = route;
}

void ErrorState::SetRecordRoute(RecordRoute route) {
  BeforeRecord = route;
}

void ErrorState::Record(int code) {
  if (BeforeRecord != nullptr) BeforeRecord();
  switch (code) {
    case XC_OK:
      // Nothing went wrong: no code can be taken back by recording success.
      break;
    case XC_WARNING:
    case XC_BREAK:
      if (ExitCode == XC_OK) ExitCode = code;
      break;
    case XC_FATAL:
      if (ExitCode == XC_OK || ExitCode == XC_WARNING) ExitCode = code;
      break;
    default:
      ExitCode = code;
      break;
  }
  Errors++;
}

void ErrorState::Terminate(int code) {
  if (Route != nullptr) Route(code);
  Record(code);
  File::DeleteUnfinished();
  exit(code);
}

void ErrorState::Abort(const char* format, ...) {
  char message[ABORT_BUFFER];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (message[0] == 0) return;
  ReportError("\n%s", message);
  PrintOut("\n%s\n", Msg("Program aborted"));
}

void ErrorState::OutOfMemory() {
  Abort("%s", Msg("Not enough memory"));
  Terminate(XC_MEMORY);
}

void ErrorState::FailRead(const char* name) {
  Abort(Msg("Read error in the file %s"), ShownName(name).Text());
  Terminate(XC_FATAL);
}

void ErrorState::FailWrite(const char* name) {
  Abort(Msg("Write error in the file %s"), ShownName(name).Text());
  Terminate(XC_WRITE);
}

void ErrorState::FailSeek(const char* name) {
  Abort(Msg("Seek error in the file %s"), ShownName(name).Text());
  Terminate(XC_FATAL);
}

void ErrorState::FailClose(const char* name) {
  Abort(Msg("Cannot close the file %s"), ShownName(name).Text());
  Terminate(XC_FATAL);
}

bool ErrorState::RetryWrite(const char* name) {
  PrintOut("\n");
  ReportError(Msg("Write error in the file %s"), ShownName(name).Text());
  return AskChoice(Msg("_Retry_Abort")) == 1;
}

void ErrorState::ReportOpen(const char* name) {
  ReportError(Msg("\nCannot open %s"), ShownName(name).Text());
}

void ErrorState::ReportCreate(const char* name) {
  ReportError(Msg("\nCannot create %s"), ShownName(name).Text());
}
