// Console text and the comment filter.
//
// Progress and results go to standard output (PrintOut), errors, warnings
// and questions to standard error (PrintErr, ReportError). Messages begin
// with their line feed. Every carriage return is removed on the way out, and
// a failed console write is ignored. Each formatting function has a buffer of
// its own; longer results are cut at the buffer size.
#pragma once

#include <stddef.h>

#include "base/compiler.h"

// Capacities of the formatting buffers, terminating zero included.
enum {
  PRINT_OUT_BUFFER = 4096,
  PRINT_ERR_BUFFER = 4096,
  REPORT_ERROR_BUFFER = 3072,
};

// Every user-visible text passes through here; it returns its argument.
const char* Msg(const char* text) VOK_FORMAT_ARG(1);

// A thread's own way to the console. While a route is set for the calling
// thread, ConsoleWrite hands it every text first (the text as given, carriage
// returns still in it); a route that returns true has taken the text and
// nothing is written. The extraction sets one on the thread that decodes
// ahead of its output (see extract/write_behind.h). Null removes it.
typedef bool (*ConsoleRoute)(const char* text, int channel);
void SetConsoleRoute(ConsoleRoute route);

// Console channels for ConsoleWrite (the same values as File's FCH_ channels).
enum { CONSOLE_OUT = 1, CONSOLE_ERR = 2 };

void PrintOut(const char* format, ...) VOK_PRINTF(1, 2);
void PrintErr(const char* format, ...) VOK_PRINTF(1, 2);
void ReportError(const char* format, ...) VOK_PRINTF(1, 2);

// Writes `text` to standard output (channel 1, FCH_STDIO) or standard error
// (channel 2, FCH_STDERR) with every carriage return removed. Standard
// output of a held line waits until the line ends or something waits on it
// (see console.cpp).
void ConsoleWrite(const char* text, int channel);

enum {
  // Held standard output goes out at the latest with the first message
  // written this long after it began to be held.
  CONSOLE_HOLD_MS = 100,
  CONSOLE_HOLD_SIZE = 16384,
};

// An entry's line begins: standard output is held from here on.
void ConsoleHoldLine();
// The line is complete: what is held goes out, and holding ends.
void ConsoleEndLine();
// Writes the held standard output (holding goes on).
void ConsoleFlush();
// For the break handler only: writes what is held, async-signal-safe.
void ConsoleHeldForBreak();

// Shows an archive comment of `length` bytes, or nothing at all when it holds
// a key-redefinition sequence (ESC '[' digits/';' '"').
void PrintComment(const char* text, size_t length);

// The key-redefinition test alone.
bool HasKeyRedefinition(const char* text, size_t length);
