// Runs a piece of the base layer in a forked child with standard input fed
// from a string and standard output and error captured separately, and
// reports how the child ended. The base layer ends the process on fatal
// errors and writes the console directly, so its tests look at a whole
// child: bytes on each stream and the exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace voktest {

struct ChildResult {
  std::string Out;
  std::string Err;
  int ExitCode = -1;  // -1 when ended by a signal
  int Signal = 0;
};

// `input` is written to the child's standard input, which is then closed;
// closeStdin closes it from the start instead. The child returns 0 when `body`
// returns.
inline ChildResult RunInChild(const std::function<void()>& body, const std::string& input = "",
                              bool closeStdin = false) {
  ChildResult result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    if (closeStdin) close(0);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  size_t sent = 0;
  int inFd = in[1];
  if (input.empty() || closeStdin) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, nfds_t(n), -1) < 0) continue;
    for (int i = 0; i < n; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = write(inFd, input.data() + sent, input.size() - sent);
        if (w > 0) sent += size_t(w);
        if (w < 0 || sent == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof(buf));
      std::string& target = fds[i].fd == outFd ? result.Out : result.Err;
      if (r > 0) {
        target.append(buf, size_t(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

}  // namespace voktest
