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

// Console channels for ConsoleWrite (the same values as File's FCH_ channels).
enum { CONSOLE_OUT = 1, CONSOLE_ERR = 2 };

void PrintOut(const char* format, ...) VOK_PRINTF(1, 2);
void PrintErr(const char* format, ...) VOK_PRINTF(1, 2);
void ReportError(const char* format, ...) VOK_PRINTF(1, 2);

// Writes `text` to standard output (channel 1, FCH_STDIO) or standard error
// (channel 2, FCH_STDERR) with every carriage return removed.
void ConsoleWrite(const char* text, int channel);

// Shows an archive comment of `length` bytes, or nothing at all when it holds
// a key-redefinition sequence (ESC '[' digits/';' '"').
void PrintComment(const char* text, size_t length);

// The key-redefinition test alone.
bool HasKeyRedefinition(const char* text, size_t length);
