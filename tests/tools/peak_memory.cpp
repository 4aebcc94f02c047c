// Runs a program and reports its peak resident memory, for the tests that
// bound what a hostile archive may make the module hold.
//
//   peak_memory REPORT PROGRAM ARGV0 [ARGS...]
//
// PROGRAM runs with ARGV0 as its argument 0, the remaining arguments and this
// process's standard streams; REPORT receives the peak resident size the
// system counted for it, in KiB. The system counts a child from the fork on,
// so the child is forked from this small process, never from a large test.
// The exit status is the program's, or 127 when it could not be run.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) return 127;
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execv(argv[2], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 127;
  FILE* report = fopen(argv[1], "w");
  if (report == nullptr) return 127;
  fprintf(report, "%ld\n", usage.ru_maxrss);
  fclose(report);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 127;
}
