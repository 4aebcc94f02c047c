// The writer thread: a ring of QUEUE_TASKS tasks under a mutex, with two
// condition variables. Only plain data lives at namespace scope (no
// destructors run at exit while the writer may still wait on them).
//
// Either side may find the other busy for a few microseconds at a time; a
// sleeping thread takes longer than that to wake on a busy machine, so each
// side first spins a short while (SPIN_ROUNDS pauses) on the atomic counters
// and sleeps only when the wait goes on (a large entry, a question).
#include "extract/write_behind.h"

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/break_handler.h"
#include "base/error_state.h"

namespace {

const int SPIN_ROUNDS = 4000;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t TaskCame = PTHREAD_COND_INITIALIZER;
pthread_cond_t TaskDone = PTHREAD_COND_INITIALIZER;
pthread_t Writer;
bool Running = false;

// The ring, under Lock: task number n lives in slot n % QUEUE_TASKS.
WriteBehind::Task Tasks[WriteBehind::QUEUE_TASKS];
void* Args[WriteBehind::QUEUE_TASKS];
// Tasks queued and tasks finished since the start, mirrored for the spinning.
std::atomic<uint64_t> Queued(0);
std::atomic<uint64_t> Finished(0);
// A Terminate the writer met: its code, -1 when none (under Lock), and its
// mirror.
int WriterEnd = -1;
std::atomic<bool> Ended(false);
// The main thread has taken the writer's end: nothing will finish any more.
bool EndTaken = false;
std::atomic<int> Stopped(0);

void OnStopSignal(int signal) {
  (void)signal;
  Stopped.store(1, std::memory_order_release);
  for (;;) pause();
}

// The break handler's stop hook: runs on the main thread inside the handler.
void StopWriter() {
  if (!Running) return;
  if (pthread_kill(Writer, BREAK_STOP_SIGNAL) != 0) return;
  // The writer acknowledges within a system call's time; a writer stuck in
  // the kernel (a slow device) is waited for up to two seconds.
  struct timespec pause = {0, 1000000};
  for (int i = 0; i < 2000 && Stopped.load(std::memory_order_acquire) == 0; i++)
    nanosleep(&pause, nullptr);
}

// A Terminate on the writer thread: the main thread carries it out; the
// tasks queued after this one never run.
void WriterTerminates(int code) {
  pthread_mutex_lock(&Lock);
  WriterEnd = code;
  Ended.store(true, std::memory_order_release);
  pthread_cond_broadcast(&TaskDone);
  pthread_mutex_unlock(&Lock);
  for (;;) pause();
}

void* WriterMain(void*) {
  ErrorState::SetTerminateRoute(WriterTerminates);
  for (uint64_t next = 0;; next++) {
    for (int i = 0; i < SPIN_ROUNDS && Queued.load(std::memory_order_acquire) <= next; i++)
      CpuPause();
    pthread_mutex_lock(&Lock);
    while (Queued.load(std::memory_order_relaxed) <= next) pthread_cond_wait(&TaskCame, &Lock);
    const WriteBehind::Task task = Tasks[next % WriteBehind::QUEUE_TASKS];
    void* const arg = Args[next % WriteBehind::QUEUE_TASKS];
    pthread_mutex_unlock(&Lock);
    task(arg);
    pthread_mutex_lock(&Lock);
    Finished.store(next + 1, std::memory_order_release);
    pthread_cond_broadcast(&TaskDone);
    pthread_mutex_unlock(&Lock);
  }
  return nullptr;
}

// Waits until at most `pending` tasks are queued or running, or the writer
// ended; then carries out the writer's end, if any.
void WaitUntil(uint64_t pending) {
  if (EndTaken) return;
  for (int i = 0; i < SPIN_ROUNDS; i++) {
    if (Ended.load(std::memory_order_acquire)) break;
    if (Queued.load(std::memory_order_relaxed) - Finished.load(std::memory_order_acquire) <=
        pending)
      return;
    CpuPause();
  }
  pthread_mutex_lock(&Lock);
  while (WriterEnd < 0 &&
         Queued.load(std::memory_order_relaxed) - Finished.load(std::memory_order_relaxed) >
             pending)
    pthread_cond_wait(&TaskDone, &Lock);
  const int end = WriterEnd;
  if (end >= 0) EndTaken = true;
  pthread_mutex_unlock(&Lock);
  if (end >= 0) ErrState.Terminate(end);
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
  if (Running) WaitUntil(QUEUE_TASKS - 1);
}

void Post(Task task, void* arg) {
  WaitRoom();
  pthread_mutex_lock(&Lock);
  const uint64_t n = Queued.load(std::memory_order_relaxed);
  Tasks[n % QUEUE_TASKS] = task;
  Args[n % QUEUE_TASKS] = arg;
  Queued.store(n + 1, std::memory_order_release);
  pthread_cond_signal(&TaskCame);
  pthread_mutex_unlock(&Lock);
}

void Drain() {
  if (Running) WaitUntil(0);
}

bool Busy() {
  return Running && (Ended.load(std::memory_order_acquire) ||
                     Queued.load(std::memory_order_relaxed) !=
                         Finished.load(std::memory_order_acquire));
}

}  // namespace WriteBehind
