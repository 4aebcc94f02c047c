// TempOutput: mkstemp beside OUTPUT, the signal handlers, the final rename.
#include "pack/temp_output.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "crypto/key_cache.h"
#include "pack/sfx_module.h"

namespace pack {

namespace {

// The temporary file of the run, for the signal handler. Written before the
// handler is installed and cleared before the file is renamed.
char TempPath[4096];

extern "C" void RemoveTempAndDie(int sig) {
  if (TempPath[0] != '\0') unlink(TempPath);
  KeyCacheWipe();  // plain stores: safe in a handler
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

TempOutput::~TempOutput() {
  if (Out != nullptr) fclose(Out);
  if (!Temp.empty()) {
    unlink(Temp.c_str());
    TempPath[0] = '\0';
  }
}

bool TempOutput::Open(const std::string& output, PackReport& report) {
  const std::string dir = DirectoryOf(output);
  const size_t slash = output.rfind('/');
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  if (base.empty()) return report.Refuse("'" + output + "' names a directory, not a file");
  std::string pattern = dir + "/." + base + ".XXXXXX";
  if (pattern.size() >= sizeof TempPath) return report.Refuse("output name too long");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return report.Refuse("cannot create '" + output + "': " + Errno());
  Temp = name.data();
  memcpy(TempPath, Temp.c_str(), Temp.size() + 1);
  signal(SIGINT, RemoveTempAndDie);
  signal(SIGTERM, RemoveTempAndDie);
  signal(SIGHUP, RemoveTempAndDie);
  Out = fdopen(fd, "w+b");
  if (Out == nullptr) {
    close(fd);
    return report.Refuse("cannot create '" + output + "': " + Errno());
  }
  return true;
}

int TempOutput::Commit(const std::string& output, bool executable, uint64_t& size,
                       PackReport& report) {
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = (executable ? 0777 : 0666) & ~mask;
  if (fflush(Out) != 0 || fchmod(fileno(Out), mode) != 0 || fsync(fileno(Out)) != 0) {
    return report.WriteFailed();
  }
  struct stat st;
  if (fstat(fileno(Out), &st) == 0) size = uint64_t(st.st_size);
  FILE* f = Out;
  Out = nullptr;
  if (fclose(f) != 0) return report.WriteFailed();
  if (rename(Temp.c_str(), output.c_str()) != 0) {
    return report.Fail("cannot create '" + output + "': " + Errno());
  }
  TempPath[0] = '\0';
  Temp.clear();
  return PX_OK;
}

}  // namespace pack
