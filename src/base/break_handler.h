// The user-break handler: SIGINT, SIGTERM, SIGHUP and SIGQUIT end the process
// with status 255 after removing the output files still being written;
// SIGXFSZ is ignored, so that a file-size limit surfaces as a failed write.
//
// The handler runs in the middle of whatever the program was doing, so it
// does only async-signal-safe things: write(2) of "\nUser break\n" to
// standard output, unlinkat(2) of the names kept for it by File::Create (copies
// it reads without locking), the terminal's echo restored when a password was
// being read, the key-cache wipe hook, and _exit(255).
#pragma once

#include <signal.h>

void InstallBreakHandler();
void OnBreak(int signal);

// A function the handler calls before it exits, to wipe key material. It
// must itself be async-signal-safe (plain stores, no allocation, no locks).
// Null removes it.
typedef void (*BreakWipeHook)();
void SetBreakWipeHook(BreakWipeHook hook);
// Called first by the handler, on the main thread: halts every other thread
// that could print or touch output (async-signal-safe, returns when done).
// Those threads are halted with BREAK_STOP_SIGNAL, which BreakDeferral holds
// back like the break signals, so that a step which must not be cut in two
// is not cut by the halt either.
enum { BREAK_STOP_SIGNAL = SIGUSR2 };
typedef void (*BreakStopHook)();
void SetBreakStopHook(BreakStopHook hook);

// The names the handler removes: File::Create publishes the system form of
// each unfinished file's name in its slot, relative to the directory dirFd
// (AT_FDCWD for a name as it is), File::Close withdraws it. The descriptor
// stays open while the name is published.
void BreakTrackName(int slot, int dirFd, const char* systemName);
void BreakForgetName(int slot);

// Terminal echo for password entry: off while the password is read, back on
// afterwards, and back on from the handler when a break comes in between.
// DisableInputEcho is false (and changes nothing) when standard input is not
// a terminal.
bool DisableInputEcho();
void RestoreInputEcho();

// Holds the break signals back for its lifetime, so that a step which must
// not be cut in two (a file created but not yet registered) completes before
// the handler runs. It costs no system call: the handler, finding the thread
// inside such a step, notes the signal and returns, and the step's end raises
// it again (a signal blocked with sigprocmask would cost two calls per file
// and per console line). Nested deferrals count; the signal comes at the end
// of the outermost one.
class BreakDeferral {
 public:
  BreakDeferral();
  ~BreakDeferral();
  BreakDeferral(const BreakDeferral&) = delete;
  BreakDeferral& operator=(const BreakDeferral&) = delete;
};

// For a signal handler: true when the calling thread is inside a
// BreakDeferral, after noting `signal` to be raised again at its end (the
// handler then returns at once). Async-signal-safe.
bool BreakDeferIfHeld(int signal);
