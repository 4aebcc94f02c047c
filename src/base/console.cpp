// Console output and the comment filter.
//
// Names in messages are shown in the console's form (ShownName).
// Console text is formatted into a fixed buffer per function (longer results
// are cut), stripped of carriage returns and written through a File set to
// the standard channel, so a failed console write is ignored. Standard output
// is flushed after every message: progress lines without a line feed show at
// once, and the break handler's own write(2) cannot overtake text the
// program printed before.
#include "base/console.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/file.h"
#include "platform/shown_name.h"

const char* Msg(const char* text) {
  return text;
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
