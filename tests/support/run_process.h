// Runs a program as a child process for end-to-end tests: feeds it standard
// input, captures standard output and standard error, and reports how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace voktest {

struct ProcessResult {
  std::string Out;       // everything written to standard output
  std::string Err;       // everything written to standard error
  int ExitCode = -1;     // exit status, or -1 when ended by a signal
  int Signal = 0;        // the signal that ended it, 0 otherwise
  bool TimedOut = false; // killed after the time limit
};

struct ProcessOptions {
  std::string Input;            // bytes given on standard input (then closed)
  bool CloseStdin = false;      // standard input closed from the start (/dev/null when false and Input empty)
  std::string WorkDir;          // current directory of the child; empty keeps ours
  std::string Argv0;            // argument 0 when it should differ from the program path
  double TimeoutSeconds = 120;  // the child is killed with SIGKILL after this
  std::vector<std::string> Env; // extra NAME=VALUE entries
  // The user (and group) the program runs as, from a test run as root: file
  // permissions then hold for it. -1 keeps ours. A child that cannot take
  // it ends with 126 before the program starts.
  int Uid = -1;
};

// Starts `program` with `args` (argument 1 onward) and waits for it.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = ProcessOptions());

// The same plumbing around a function instead of a program: `childBody` runs
// in a forked child with its standard streams wired as above (WorkDir, Argv0
// and Env are left to the body), and the child ends with status 0 when the
// body returns. For code that ends the process or writes the console itself.
ProcessResult RunInChildProcess(const std::function<void()>& childBody,
                                const ProcessOptions& options = ProcessOptions());

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers.
bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when unreadable
bool FileExists(const std::string& path);
// Every path below `dir` (relative, sorted), directories marked with a trailing '/'.
std::vector<std::string> ListTree(const std::string& dir);

}  // namespace voktest
