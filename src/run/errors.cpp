// The error state and the console output functions.
//
// Names in messages are shown in the console's form (ShownName).
// Console text is formatted into a fixed buffer per function (longer results
// are cut), stripped of carriage returns and written through a File set to
// the standard channel, so a failed console write is ignored. Standard output
// is flushed after every message: progress lines without a line feed show at
// once, and the break handler's own write(2) cannot overtake text the
// program printed before.
#include "run/errors.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/file.h"
#include "platform/shown_name.h"
#include "run/prompts.h"

ErrorState ErrState;

const char* Msg(const char* text) {
  return text;
}

void ErrorState::Reset() {
  ExitCode = XC_OK;
  Errors = 0;
}

void ErrorState::Record(int code) {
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

void ConsoleWrite(const char* text, int channel) {
  File console;
  console.SetChannel(channel == FCH_STDERR ? FCH_STDERR : FCH_STDIO);
  char piece[1024];
  size_t used = 0;
  for (const char* p = text; *p != 0; p++) {
    if (*p == '\r') continue;
    piece[used++] = *p;
    if (used == sizeof(piece)) {
      console.Write(piece, int64_t(used));
      used = 0;
    }
  }
  console.Write(piece, int64_t(used));
  if (channel != FCH_STDERR) fflush(stdout);
}

void PrintOut(const char* format, ...) {
  char text[PRINT_OUT_BUFFER];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ConsoleWrite(text, FCH_STDIO);
}

void PrintErr(const char* format, ...) {
  char text[PRINT_ERR_BUFFER];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ConsoleWrite(text, FCH_STDERR);
}

void ReportError(const char* format, ...) {
  char text[REPORT_ERROR_BUFFER];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  PrintErr("%s", text);
}

bool HasKeyRedefinition(const char* text, size_t length) {
  for (size_t i = 0; i + 1 < length; i++) {
    if (text[i] != 27 || text[i + 1] != '[') continue;
    size_t j = i + 2;
    while (j < length && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) j++;
    if (j < length && text[j] == '"') return true;
  }
  return false;
}

void PrintComment(const char* text, size_t length) {
  if (HasKeyRedefinition(text, length)) return;
  char piece[1025];
  for (size_t done = 0; done < length;) {
    const size_t count = length - done < 1024 ? length - done : 1024;
    memcpy(piece, text + done, count);
    piece[count] = 0;
    PrintOut("%s", piece);
    done += count;
  }
  PrintOut("\n");
}
