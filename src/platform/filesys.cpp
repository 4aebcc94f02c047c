// File-system services by name on Linux. Program names use '\' and reach the
// system with '/' (ToSystemName); nothing else about a name is changed.
//
// DOS attributes become permission bits: read-only clears every write bit,
// any other value sets the owner's write bit, execute bits stay as they are.
// A directory is asked for 0777, or 0555 when read-only, and the umask
// filters both; ATTR_NO_PARTICULAR (what MakeParentDirs passes) leaves the
// directory at 0777 filtered by the umask.
#include "platform/filesys.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "base/console.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/shown_name.h"

void ToSystemName(const char* name, char* out) {
  size_t i = 0;
  for (; i < FILE_NAME_MAX - 1 && name[i] != 0; i++) out[i] = name[i] == '\\' ? '/' : name[i];
  out[i] = 0;
}

bool CreateDir(const char* name, const WideChar* wideName, uint32_t attributes) {
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  const bool particular = attributes != ATTR_NO_PARTICULAR;
  const mode_t mode = particular && (attributes & ATTR_READONLY) != 0 ? 0555 : 0777;
  if (mkdir(sys, mode) != 0) return false;
  if (particular) ApplyAttributes(name, wideName, attributes);
  return true;
}

void AnnounceCreatedDir(const char* path) {
  PrintOut(Msg("\nCreating    %-56s"), ShownName(path, 56).Text());
  PrintOut(" %s", Msg(" OK"));
}

mode_t ProcessUmask() {
  // Read once, before anything else could create files: the system has no
  // call that reads it without setting it.
  static mode_t mask = 0;
  static bool known = false;
  if (!known) {
    mask = umask(022);
    umask(mask);
    known = true;
  }
  return mask;
}

void MakeParentDirs(char* path, WideChar* widePath) {
  const bool useWide = widePath != nullptr && widePath[0] != 0;
  for (size_t i = 0; i < FILE_NAME_MAX - 1 && path[i] != 0; i++) {
    // The wide name decides where the separators are when it is given; the
    // two names have their separators at the same positions.
    if (useWide && widePath[i] == 0) break;
    const bool separator = useWide ? widePath[i] == '\\' : path[i] == '\\';
    if (!separator) continue;
    const char saved = path[i];
    path[i] = 0;
    WideChar savedWide = 0;
    if (useWide) {
      savedWide = widePath[i];
      widePath[i] = 0;
    }
    if (CreateDir(path, useWide ? widePath : nullptr, ATTR_NO_PARTICULAR)) AnnounceCreatedDir(path);
    path[i] = saved;
    if (useWide) widePath[i] = savedWide;
  }
}

bool NameExists(const char* name) {
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  return access(sys, F_OK) == 0;
}

bool NameTaken(const char* name) {
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  struct stat st;
  return lstat(sys, &st) == 0;
}

void RemoveLink(const char* name) {
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  struct stat st;
  if (lstat(sys, &st) == 0 && S_ISLNK(st.st_mode)) unlink(sys);
}

mode_t PermissionsFor(mode_t current, uint32_t attributes) {
  if ((attributes & ATTR_READONLY) != 0) return current & ~mode_t(0222);
  return current | 0200;
}

bool ApplyAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  (void)wideName;
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  struct stat st;
  if (stat(sys, &st) != 0) return false;
  const mode_t current = st.st_mode & 07777;
  const mode_t mode = PermissionsFor(current, attributes);
  // Most entries change nothing (a new file already has its owner's write
  // bit): no call then.
  if (mode == current) return true;
  return chmod(sys, mode) == 0;
}

bool ClearAttributes(const char* name, const WideChar* wideName) {
  return ApplyAttributes(name, wideName, 0);
}

uint32_t ReadAttributes(const char* name) {
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  struct stat st;
  if (stat(sys, &st) != 0) return ATTR_UNREADABLE;
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= ATTR_DIRECTORY;
  if ((st.st_mode & 0200) == 0) attributes |= ATTR_READONLY;
  return attributes;
}

bool TimesFromDos(DosTime dosTime, struct timespec times[2]) {
  // Entries packed together tend to share their times, and each conversion
  // through the local time zone looks at the zone file again: the last
  // answer is kept. The zone does not change during a run.
  static DosTime lastDos = 0;
  static int64_t lastSeconds = 0;
  static bool known = false;
  if (!known || dosTime != lastDos) {
    lastSeconds = DosTimeToUnix(dosTime);
    lastDos = dosTime;
    known = true;
  }
  if (lastSeconds == -1) return false;  // not a time mktime could represent
  times[0].tv_sec = time_t(lastSeconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return true;
}

void ApplyTimeByName(const char* name, DosTime dosTime) {
  struct timespec times[2];
  if (!TimesFromDos(dosTime, times)) return;
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  (void)utimensat(AT_FDCWD, sys, times, 0);
}

bool IsFloppyDrivePath(const char* path) {
  const unsigned char c = ToUpperAscii(static_cast<unsigned char>(path[0]));
  return (c == 'A' || c == 'B') && path[1] == ':';
}

bool QueryPath(const char* name, const WideChar* wideName, PathInfo* info) {
  if (HasWildcard(name, wideName)) return false;
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  struct stat st;
  if (stat(sys, &st) != 0) return false;
  CopyText(info->Name, name, sizeof(info->Name));
  info->WideName[0] = 0;
  info->Size = int64_t(st.st_size);
  info->Attributes = ReadAttributes(name);
  info->ModTime = UnixToDosTime(int64_t(st.st_mtime));
  info->IsDirectory = HasDirBit(info->Attributes);
  return true;
}

// Copies a system path into the program's form.
static void FromSystemName(const char* sys, char* out, size_t size) {
  size_t i = 0;
  for (; i + 1 < size && sys[i] != 0; i++) out[i] = sys[i] == '/' ? '\\' : sys[i];
  out[i] = 0;
}

void ExecutableName(const char* argv0, char* out, size_t size) {
  if (size == 0) return;
  static const char self[] = "/proc/self/exe";
  struct stat running;
  const bool known = stat(self, &running) == 0;
  // argv[0] is kept when it names this very file, whether as a path or as a
  // bare name in the current directory; a bare name found through PATH, an
  // empty one, or the name of some other file gives the real path instead.
  if (argv0 != nullptr && argv0[0] != 0 && strlen(argv0) < size && known) {
    struct stat named;
    if (stat(argv0, &named) == 0 && named.st_dev == running.st_dev &&
        named.st_ino == running.st_ino) {
      FromSystemName(argv0, out, size);
      return;
    }
  }
  char link[FILE_NAME_MAX];
  const ssize_t length = readlink(self, link, sizeof(link) - 1);
  if (length > 0) {
    link[length] = 0;
    FromSystemName(link, out, size);
    return;
  }
  FromSystemName(argv0 != nullptr ? argv0 : "", out, size);
}

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}
