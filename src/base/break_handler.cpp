// The user-break handler.
//
// Every signal that ends a run from outside is handled alike: SIGINT (Ctrl+C),
// SIGTERM, SIGHUP (the terminal or ssh session went away) and SIGQUIT
// (Ctrl+\), so that none of them leaves a truncated file behind. SIGXFSZ is
// ignored: a file-size limit then fails the write with EFBIG, which takes the
// Retry/Abort path like any failed write, and Abort removes the file.
//
// The signals may arrive at any instruction of the main flow, inside
// malloc or stdio included, so the handler uses only async-signal-safe calls:
// write(2), unlinkat(2), tcsetattr(3) and _exit(2). It never returns into the
// interrupted code and never runs exit-time clean-up; the key-cache wipe is
// reached through a hook the entry point registers.
//
// The names to delete live here, not in the File objects: a slot's text is
// complete before its flag is raised and the flag is lowered before the text
// changes, so the handler sees either a whole name or none. The flags are
// lock-free atomics stored with release and loaded with acquire: an output
// file may be closed, and its name withdrawn, by the extraction's writer
// thread (extract/write_behind.h) while the handler runs on the main thread.
// Break signals are blocked on that thread, so the handler always runs on the
// main thread; its first step (the stop hook) halts the writer, so that
// nothing the writer prints can follow the handler's message.
#include "base/break_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "base/console.h"
#include "base/error_state.h"
#include "platform/file.h"

namespace {

char TrackedNames[UNFINISHED_SLOTS][FILE_NAME_MAX];
int TrackedDirs[UNFINISHED_SLOTS];
std::atomic<int> TrackedReady[UNFINISHED_SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "the break handler reads the flags");

struct termios SavedTerminal;
volatile sig_atomic_t EchoIsOff = 0;

volatile BreakWipeHook WipeHook = nullptr;
volatile BreakStopHook StopHook = nullptr;

// The calling thread's deferral depth and the signal that came inside it
// (0: none). Read and written by the thread itself and its own signal
// handlers only; initial-exec, so that a handler's access is a plain load.
#define VOK_THREAD_SIGNAL_STATE thread_local __attribute__((tls_model("initial-exec")))
VOK_THREAD_SIGNAL_STATE volatile sig_atomic_t DeferDepth = 0;
VOK_THREAD_SIGNAL_STATE volatile sig_atomic_t DeferredSignal = 0;

}  // namespace

bool BreakDeferIfHeld(int signal) {
  if (DeferDepth == 0) return false;
  DeferredSignal = signal;
  return true;
}

void BreakTrackName(int slot, int dirFd, const char* systemName) {
  if (slot < 0 || slot >= UNFINISHED_SLOTS) return;
  TrackedReady[slot].store(0, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  TrackedDirs[slot] = dirFd;
  size_t i = 0;
  for (; i + 1 < FILE_NAME_MAX && systemName[i] != 0; i++) TrackedNames[slot][i] = systemName[i];
  TrackedNames[slot][i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  TrackedReady[slot].store(1, std::memory_order_release);
}

void BreakForgetName(int slot) {
  if (slot < 0 || slot >= UNFINISHED_SLOTS) return;
  TrackedReady[slot].store(0, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void SetBreakWipeHook(BreakWipeHook hook) {
  WipeHook = hook;
}

void SetBreakStopHook(BreakStopHook hook) {
  StopHook = hook;
}

bool DisableInputEcho() {
  if (!isatty(STDIN_FILENO)) return false;
  struct termios quiet;
  if (tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) return false;
  quiet = SavedTerminal;
  quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK);
  quiet.c_lflag |= ECHONL;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  EchoIsOff = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    EchoIsOff = 0;
    return false;
  }
  return true;
}

void RestoreInputEcho() {
  if (!EchoIsOff) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  EchoIsOff = 0;
}

void OnBreak(int signal) {
  if (BreakDeferIfHeld(signal)) return;
  static const char text[] = "\nUser break\n";
  const BreakStopHook stop = StopHook;
  if (stop != nullptr) stop();
  ConsoleHeldForBreak();
  if (write(STDOUT_FILENO, text, sizeof(text) - 1) < 0) {
    // Nothing to do: the console may be gone; the clean-up goes on.
  }
  if (EchoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  for (int slot = 0; slot < UNFINISHED_SLOTS; slot++)
    if (TrackedReady[slot].load(std::memory_order_acquire))
      unlinkat(TrackedDirs[slot], TrackedNames[slot], 0);
  const BreakWipeHook hook = WipeHook;
  if (hook != nullptr) hook();
  _exit(XC_BREAK);
}

namespace {

const int BreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void AddBreakSignals(sigset_t* set) {
  sigemptyset(set);
  for (const int s : BreakSignals) sigaddset(set, s);
}

}  // namespace

BreakDeferral::BreakDeferral() {
  DeferDepth = DeferDepth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

BreakDeferral::~BreakDeferral() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  DeferDepth = DeferDepth - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A signal that came before the depth fell is noted; one that comes after
  // it runs its handler at once. Either way it is handled exactly once: the
  // raise goes to this thread and runs the handler before it returns.
  if (DeferDepth == 0 && DeferredSignal != 0) {
    const int signal = DeferredSignal;
    DeferredSignal = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    raise(signal);
  }
}

void InstallBreakHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnBreak;
  // Each of the signals blocks the others while the handler runs: one clean-up.
  AddBreakSignals(&action.sa_mask);
  for (const int s : BreakSignals) sigaction(s, &action, nullptr);
  // A file-size limit must not kill the run with a partial file left: the
  // write fails instead and is reported.
  signal(SIGXFSZ, SIG_IGN);
  // A console that went away (a closed pipe) must not end the program: its
  // writes fail and are ignored instead.
  signal(SIGPIPE, SIG_IGN);
}
