// The writer thread: a ring of QUEUE_TASKS tasks and two counters, tasks
// queued and tasks finished, each mirrored in a 32-bit futex word. Only
// plain data lives at namespace scope (no destructors run at exit while the
// writer may still wait on it).
//
// Neither side takes a lock or makes a system call while the other keeps
// up: a post is a store, a finished task a store. A side sleeps only when it
// must (the writer on an empty queue, the main thread on a full one or at a
// drain), and is woken only when it sleeps. The main thread, finding the
// queue full, sleeps until half of it is done, so that on a busy machine the
// two threads meet once per QUEUE_TASKS / 2 entries, not once per entry.
// The counters and sleep flags are sequentially consistent: a side announces
// its sleep, then looks again, so a wake-up is never lost.
#include "extract/write_behind.h"

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/break_handler.h"
#include "base/error_state.h"

namespace {

// The futex operations (the module's C library has no header for them).
const int FUTEX_WAIT_OWN = 0 | 128;  // FUTEX_WAIT | FUTEX_PRIVATE_FLAG
const int FUTEX_WAKE_OWN = 1 | 128;  // FUTEX_WAKE | FUTEX_PRIVATE_FLAG

pthread_t Writer;
bool Running = false;

// The ring: task number n lives in slot n % QUEUE_TASKS, written by the main
// thread before Queued passes n, read by the writer after.
WriteBehind::Task Tasks[WriteBehind::QUEUE_TASKS];
void* Args[WriteBehind::QUEUE_TASKS];
// Tasks queued and tasks finished since the start (written by one side
// each), and their low 32 bits, the words the sleepers wait on.
std::atomic<uint64_t> Queued(0);
std::atomic<uint64_t> Finished(0);
std::atomic<uint32_t> QueuedWord(0);
std::atomic<uint32_t> FinishedWord(0);
// The writer sleeps on QueuedWord.
std::atomic<int> WriterSleeps(0);
// The main thread sleeps on FinishedWord until at most this many tasks are
// pending; -1 when it does not sleep.
std::atomic<int64_t> MainWaitsFor(-1);
// A Terminate the writer met: its code, -1 when none.
std::atomic<int> WriterEnd(-1);
// The main thread has taken the writer's end: nothing will finish any more.
bool EndTaken = false;
std::atomic<int> Stopped(0);

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  // Returns at once when the word moved on; a spurious return is looked at
  // again by the caller.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_OWN, expected, nullptr,
          nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_OWN, 1, nullptr, nullptr,
          0);
}

void OnStopSignal(int signal) {
  // Inside a step that must not be cut in two (a file created and its name
  // published), the halt waits for the step's end.
  if (BreakDeferIfHeld(signal)) return;
  Stopped.store(1);
  for (;;) pause();
}

// The break handler's stop hook: runs on the main thread inside the handler.
void StopWriter() {
  if (!Running) return;
  if (pthread_kill(Writer, BREAK_STOP_SIGNAL) != 0) return;
  // The writer acknowledges within a system call's time; a writer stuck in
  // the kernel (a slow device) is waited for up to two seconds.
  struct timespec pause = {0, 1000000};
  for (int i = 0; i < 2000 && Stopped.load() == 0; i++) nanosleep(&pause, nullptr);
}

// Wakes the main thread when it sleeps and its wait is over.
void WakeMainIfDone() {
  const int64_t target = MainWaitsFor.load();
  if (target < 0) return;
  const uint64_t pending = Queued.load() - Finished.load();
  if (int64_t(pending) > target && WriterEnd.load() < 0) return;
  if (MainWaitsFor.exchange(-1) >= 0) FutexWake(&FinishedWord);
}

// A Terminate on the writer thread: the main thread carries it out; the
// tasks queued after this one never run.
void WriterTerminates(int code) {
  WriterEnd.store(code);
  FinishedWord.fetch_add(1);
  if (MainWaitsFor.exchange(-1) >= 0) FutexWake(&FinishedWord);
  for (;;) pause();
}

void* WriterMain(void*) {
  ErrorState::SetTerminateRoute(WriterTerminates);
  for (uint64_t next = 0;; next++) {
    while (Queued.load() <= next) {
      WriterSleeps.store(1);
      if (Queued.load() <= next) FutexWait(&QueuedWord, uint32_t(next));
      WriterSleeps.store(0);
    }
    const size_t slot = size_t(next % WriteBehind::QUEUE_TASKS);
    Tasks[slot](Args[slot]);
    Finished.store(next + 1);
    FinishedWord.store(uint32_t(next + 1));
    WakeMainIfDone();
  }
  return nullptr;
}

// Waits until at most `pending` tasks are queued or running, or the writer
// ended; then carries out the writer's end, if any. A sleep lasts until at
// most `resume` tasks are pending (resume <= pending).
void WaitUntil(uint64_t pending, uint64_t resume) {
  if (EndTaken) return;
  for (;;) {
    if (WriterEnd.load() >= 0) break;
    const uint32_t word = FinishedWord.load();
    if (Queued.load() - Finished.load() <= pending) return;
    MainWaitsFor.store(int64_t(resume));
    // Looked at again after the announcement: a task that finished in
    // between either sees it and wakes us, or is seen here.
    if (Queued.load() - Finished.load() > resume && WriterEnd.load() < 0)
      FutexWait(&FinishedWord, word);
    MainWaitsFor.store(-1);
    pending = resume;
  }
  EndTaken = true;
  ErrState.Terminate(WriterEnd.load());
}

}  // namespace

namespace WriteBehind {

bool Start() {
  if (Running) return true;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigfillset(&action.sa_mask);
  if (sigaction(BREAK_STOP_SIGNAL, &action, nullptr) != 0) return false;
  // The thread starts with the break signals blocked (a new thread inherits
  // the mask), and with the stop signal open.
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  const bool made = pthread_create(&Writer, nullptr, WriterMain, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!made) return false;
  Running = true;
  SetBreakStopHook(StopWriter);
  return true;
}

bool Started() {
  return Running;
}

void WaitRoom() {
  if (Running) WaitUntil(QUEUE_TASKS - 1, QUEUE_TASKS / 2);
}

void WaitProgress() {
  if (!Running) return;
  const uint64_t pending = Queued.load() - Finished.load();
  if (pending > 0) WaitUntil(pending - 1, pending / 2);
  else if (WriterEnd.load() >= 0) WaitUntil(0, 0);
}

void Post(Task task, void* arg) {
  WaitRoom();
  const uint64_t n = Queued.load();
  Tasks[n % QUEUE_TASKS] = task;
  Args[n % QUEUE_TASKS] = arg;
  Queued.store(n + 1);
  QueuedWord.store(uint32_t(n + 1));
  if (WriterSleeps.load()) FutexWake(&QueuedWord);
}

void Drain() {
  if (Running) WaitUntil(0, 0);
}

bool Ended() {
  return Running && WriterEnd.load() >= 0;
}

bool Busy() {
  return Running && (WriterEnd.load() >= 0 || Queued.load() != Finished.load());
}

}  // namespace WriteBehind
