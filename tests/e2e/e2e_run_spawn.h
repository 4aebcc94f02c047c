// Starting a child whose whole argument vector (argument 0 included) the test
// chooses, talking to it while it runs, and sending it signals: what the
// break and executable-name tests need beyond RunProcess.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace voktest {

struct Spawned {
  pid_t Pid = -1;
  int Out = -1;  // read end of the child's standard output
  int Err = -1;  // read end of its standard error
};

// Runs `program` with exactly `argv`; standard input is `inputFd` (or
// /dev/null when it is -1), the current directory `workDir` when not empty.
inline Spawned Spawn(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& workDir = "", int inputFd = -1) {
  Spawned s;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return s;
  s.Pid = fork();
  if (s.Pid == 0) {
    const int in = inputFd >= 0 ? inputFd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  s.Out = out[0];
  s.Err = err[0];
  return s;
}

// Reads from fd until `marker` has arrived or the stream ends; a generous
// limit keeps a broken child from hanging the test run.
inline std::string ReadUntil(int fd, const std::string& marker) {
  std::string got;
  while (got.find(marker) == std::string::npos) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

inline std::string ReadAll(int fd) {
  return ReadUntil(fd, std::string(1, '\0') + "never");
}

// The exit status, or -1 when the child was ended by a signal.
inline int WaitFor(pid_t pid, int* signal = nullptr) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace voktest
