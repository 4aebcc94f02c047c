// The writer thread: one job slot under a mutex, two condition variables.
// Only plain data lives at namespace scope (no destructors run at exit while
// the writer may still wait on them).
//
// A file's turn takes tens of microseconds on each side, less than waking a
// sleeping thread costs on a busy machine (the first version, which slept at
// once, took twice the time of the single thread on the mixed tree). So each
// side first spins a short while on an atomic mirror of the slot (SPIN_ROUNDS
// pauses, some tens of microseconds), and sleeps only when the other side
// takes longer (a large file, a question).
#include "extract/write_behind.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/break_handler.h"
#include "base/error_state.h"
#include "platform/file.h"

namespace {

// The signal that halts the writer for the break handler.
const int STOP_SIGNAL = SIGUSR2;
const int SPIN_ROUNDS = 4000;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t JobCame = PTHREAD_COND_INITIALIZER;
pthread_cond_t JobDone = PTHREAD_COND_INITIALIZER;
pthread_t Writer;
bool Running = false;

// The job slot, under Lock.
File* JobFile = nullptr;
DosTime JobTime;
bool JobByMode = false;
mode_t JobPermissions = 0;
uint32_t JobAttributes = 0;
// The last file the writer closed, until Reuse takes it.
File* Closed = nullptr;
// A Terminate the writer met: its code, -1 when none.
int WriterEnd = -1;

// Mirrors of the slot for the spinning: a job was posted; the writer holds
// a file (or an end waits for a Drain).
std::atomic<bool> Posted(false);
std::atomic<bool> Holding(false);
std::atomic<int> Stopped(0);

void OnStopSignal(int signal) {
  (void)signal;
  Stopped.store(1, std::memory_order_release);
  for (;;) pause();
}

// The break handler's stop hook: runs on the main thread inside the handler.
void StopWriter() {
  if (!Running) return;
  if (pthread_kill(Writer, STOP_SIGNAL) != 0) return;
  // The writer acknowledges within a system call's time; a writer stuck in
  // the kernel (a slow device) is waited for up to two seconds.
  struct timespec pause = {0, 1000000};
  for (int i = 0; i < 2000 && Stopped.load(std::memory_order_acquire) == 0; i++)
    nanosleep(&pause, nullptr);
}

// A Terminate on the writer thread: the main thread carries it out.
void WriterTerminates(int code) {
  pthread_mutex_lock(&Lock);
  WriterEnd = code;
  // The file stays registered as unfinished: the main thread's Terminate
  // deletes it.
  // Busy stays true until a Drain takes the code.
  JobFile = nullptr;
  pthread_cond_broadcast(&JobDone);
  pthread_mutex_unlock(&Lock);
  for (;;) pause();
}

void* WriterMain(void*) {
  ErrorState::SetTerminateRoute(WriterTerminates);
  for (;;) {
    for (int i = 0; i < SPIN_ROUNDS && !Posted.load(std::memory_order_acquire); i++) CpuPause();
    pthread_mutex_lock(&Lock);
    while (JobFile == nullptr) pthread_cond_wait(&JobCame, &Lock);
    File* file = JobFile;
    const DosTime time = JobTime;
    const bool byMode = JobByMode;
    const mode_t permissions = JobPermissions;
    const uint32_t attributes = JobAttributes;
    pthread_mutex_unlock(&Lock);
    if (byMode)
      file->CloseWithTimeAndMode(time, permissions);
    else
      file->CloseWithTimeAndAttr(time, attributes);
    pthread_mutex_lock(&Lock);
    Closed = file;
    JobFile = nullptr;
    Posted.store(false, std::memory_order_relaxed);
    Holding.store(false, std::memory_order_release);
    pthread_cond_broadcast(&JobDone);
    pthread_mutex_unlock(&Lock);
  }
  return nullptr;
}

}  // namespace

namespace WriteBehind {

bool Start() {
  if (Running) return true;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigfillset(&action.sa_mask);
  if (sigaction(STOP_SIGNAL, &action, nullptr) != 0) return false;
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

void Finish(File* file, DosTime time, bool byMode, mode_t permissions, uint32_t attributes) {
  Drain();
  pthread_mutex_lock(&Lock);
  // A File not taken back is kept no longer.
  File* const old = Closed;
  Closed = nullptr;
  JobFile = file;
  JobTime = time;
  JobByMode = byMode;
  JobPermissions = permissions;
  JobAttributes = attributes;
  Holding.store(true, std::memory_order_release);
  Posted.store(true, std::memory_order_release);
  pthread_cond_signal(&JobCame);
  pthread_mutex_unlock(&Lock);
  delete old;
}

File* Reuse() {
  if (!Running) return nullptr;
  Drain();
  pthread_mutex_lock(&Lock);
  File* const file = Closed;
  Closed = nullptr;
  pthread_mutex_unlock(&Lock);
  return file;
}

void Drain() {
  if (!Running) return;
  for (int i = 0; i < SPIN_ROUNDS && Holding.load(std::memory_order_acquire); i++) CpuPause();
  // Not holding: the file is done and no end waits (an end keeps Holding).
  if (!Holding.load(std::memory_order_acquire)) return;
  pthread_mutex_lock(&Lock);
  while (JobFile != nullptr) pthread_cond_wait(&JobDone, &Lock);
  const int end = WriterEnd;
  WriterEnd = -1;
  Holding.store(false, std::memory_order_release);
  pthread_mutex_unlock(&Lock);
  if (end >= 0) ErrState.Terminate(end);
}

bool Busy() {
  return Running && Holding.load(std::memory_order_acquire);
}

}  // namespace WriteBehind
