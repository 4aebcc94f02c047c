#include "support/run_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace voktest {

static double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

ProcessResult RunInChildProcess(const std::function<void()>& childBody,
                                const ProcessOptions& options) {
  ProcessResult result;
  int in[2], out[2], err[2];
  // On failure the caller sees the default result: ExitCode -1 with Signal 0 and TimedOut false.
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  // Nothing buffered in this process may be written a second time by the child.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] above all: while it holds a write end of its own
    // input, it would never read end of file.
    close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    if (options.CloseStdin) close(0);
    childBody();
    fflush(stdout);
    fflush(stderr);
    // _exit skips the exit handlers and static destructors inherited from the test process, which
    // is why the streams are flushed by hand first.
    _exit(0);
  }
  // Were out[1] or err[1] still open here, the reads below would never see end of file and the
  // loop would run into the timeout.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits without reading its input then makes write fail instead of killing the
  // tests. The setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  size_t inputSent = 0;
  int inFd = in[1];
  if (options.Input.empty() || options.CloseStdin) { close(inFd); inFd = -1; }
  else fcntl(inFd, F_SETFL, O_NONBLOCK);
  const double deadline = Now() + options.TimeoutSeconds;
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    const double left = deadline - Now();
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.TimedOut = true;
      break;
    }
    // Waits at most about a second per round. The added 1 keeps a remainder below a millisecond
    // from becoming a zero timeout: 0.0004 s gives 0 + 1 = 1 ms. An interrupted poll just goes
    // round again.
    if (poll(fds, n, static_cast<int>(std::min(left, 1.0) * 1000) + 1) < 0) continue;
    for (int i = 0; i < n; i++) {
      // Tests for any event, not just POLLIN, because a closed pipe may report only a hang-up; the
      // read then returns 0 and retires the descriptor.
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = write(inFd, options.Input.data() + inputSent, options.Input.size() - inputSent);
        if (w > 0) inputSent += w;
        // Closing is what gives the child its end of file. A failed write also ends the input, and
        // output is still collected.
        if (w < 0 || inputSent == options.Input.size()) { close(inFd); inFd = -1; }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& target = fds[i].fd == outFd ? result.Out : result.Err;
      if (r > 0) {
        target.append(buf, r);
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  // Reaps the child after a kill too, so a timeout normally shows SIGKILL in Signal while ExitCode
  // stays -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  return RunInChildProcess(
      [&] {
        if (!options.WorkDir.empty() && chdir(options.WorkDir.c_str()) != 0) _exit(126);
        for (const std::string& e : options.Env) putenv(strdup(e.c_str()));
        if (options.Uid >= 0) {
          const gid_t id = gid_t(options.Uid);
          if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(uid_t(id)) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(options.Argv0.empty() ? program.c_str() : options.Argv0.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
      },
      options);
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/voktest-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp writes the chosen name over the X's, hence the writable buffer. If it fails, path_
  // stays empty and the destructor removes nothing.
  if (mkdtemp(buf.data())) path_ = buf.data();
}

// Uses lstat so that a link to a directory is unlinked rather than followed out of the tree. The
// chmod lets directories be emptied whose permissions a test took away.
static void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) RemoveTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // that appear only when the buffer is flushed.
  return fclose(f) == 0 && ok;
}

std::string ReadFile(const std::string& path) {
  std::string data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  fclose(f);
  return data;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat makes a dangling symbolic link count as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> names;
  // `rel` is the path below `dir`, empty at the top. A link to a directory is listed without the
  // slash and not entered, so link cycles can't trap the walk.
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    DIR* d = opendir((dir + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      const std::string name = rel.empty() ? e->d_name : rel + "/" + e->d_name;
      struct stat st;
      if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        names.push_back(name + "/");
        walk(name);
      } else {
        names.push_back(name);
      }
    }
    closedir(d);
  };
  walk("");
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace voktest
