// Console output and the comment filter.
//
// Names in messages are shown in the console's form (ShownName).
// Console text is formatted into a fixed buffer per function (longer results
// are cut), stripped of carriage returns and written out; a failed console
// write is ignored.
//
// A tested entry's line is held. It comes in three or four pieces (the name,
// the blank percentage field, percentages, the result), and a write(2) per
// piece cost more than testing a small file does. Between ConsoleHoldLine and
// ConsoleEndLine standard output collects in `Held` and goes out in one write
// at the end of the line, or earlier when something waits on it: before
// anything is written to standard error (a question, an error or a warning
// shows after the text printed before it, as on one terminal), before a line
// of input is read, when the held text is CONSOLE_HOLD_MS old (the progress of
// a long entry keeps moving), when the buffer is full, and at the end of the
// program. Outside a line every message goes out at once, as the break
// handler's own write(2) must not overtake text printed before it. The
// handler writes what is held before its message (ConsoleHeldForBreak): the
// held bytes are complete before their count is raised, and the flush runs
// with breaks deferred, so the handler writes every byte at most once and
// none is lost.
#include "base/console.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/break_handler.h"
#include "platform/file.h"
#include "platform/shown_name.h"

namespace {

char Held[CONSOLE_HOLD_SIZE];
volatile sig_atomic_t HeldCount = 0;
int64_t HeldSinceMs = 0;
bool Holding = false;
bool ExitFlushRegistered = false;
thread_local ConsoleRoute Route = nullptr;

int64_t NowMs() {
  struct timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// write(2) of all bytes, retried after an interruption; errors ignored.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

void FlushAtExit() {
  ConsoleFlush();
}

void Hold(const char* text, size_t size) {
  if (!ExitFlushRegistered) {
    ExitFlushRegistered = true;
    atexit(FlushAtExit);
  }
  while (size > 0) {
    size_t count = size_t(HeldCount);
    if (count == sizeof(Held)) {
      ConsoleFlush();
      count = 0;
    }
    if (count == 0) HeldSinceMs = NowMs();
    const size_t room = sizeof(Held) - count;
    const size_t take = size < room ? size : room;
    memcpy(Held + count, text, take);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    HeldCount = sig_atomic_t(count + take);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    text += take;
    size -= take;
  }
}

// Hands `text` to `sink` in pieces of up to 1 KiB, carriage returns left out
// (the last piece may be empty).
template <typename Sink>
void InPieces(const char* text, Sink sink) {
  char piece[1024];
  size_t used = 0;
  for (const char* p = text; *p != 0; p++) {
    if (*p == '\r') continue;
    piece[used++] = *p;
    if (used == sizeof(piece)) {
      sink(piece, used);
      used = 0;
    }
  }
  sink(piece, used);
}

}  // namespace

void ConsoleFlush() {
  if (HeldCount == 0) return;
  const BreakDeferral deferral;
  WriteAll(STDOUT_FILENO, Held, size_t(HeldCount));
  HeldCount = 0;
}

void ConsoleHoldLine() {
  Holding = true;
}

void ConsoleEndLine() {
  Holding = false;
  ConsoleFlush();
}

void ConsoleHeldForBreak() {
  const sig_atomic_t count = HeldCount;
  if (count > 0) WriteAll(STDOUT_FILENO, Held, size_t(count));
}

const char* Msg(const char* text) {
  return text;
}

void SetConsoleRoute(ConsoleRoute route) {
  Route = route;
}

void ConsoleWrite(const char* text, int channel) {
  if (Route != nullptr && Route(text, channel)) return;
  if (channel != FCH_STDERR && Holding) {
    InPieces(text, [](const char* piece, size_t size) { Hold(piece, size); });
    if (HeldCount != 0 && NowMs() - HeldSinceMs >= CONSOLE_HOLD_MS) ConsoleFlush();
    return;
  }
  ConsoleFlush();
  File console;
  console.SetChannel(channel == FCH_STDERR ? FCH_STDERR : FCH_STDIO);
  InPieces(text, [&console](const char* piece, size_t size) {
    console.Write(piece, int64_t(size));
  });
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
