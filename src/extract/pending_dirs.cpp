// The list of directories to finish (see pending_dirs.h).
//
// Names live one after another in one growing byte array; a record counts
// only once both its name and its fields are stored, so that an exit in the
// middle of a note (no memory) finishes what was noted before.
#include "extract/pending_dirs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/beneath.h"
#include "platform/dyn_array.h"
#include "platform/filesys.h"

namespace {

struct PendingDir {
  int NameAt;  // offset of the name in Names
  dev_t Dev;
  ino_t Ino;
  mode_t Permissions;
  DosTime Time;
};

// Static objects: they are destroyed only after the exit-time finish ran,
// which was registered after they were made.
DynArray<char> Names;
DynArray<PendingDir> Dirs;
int Committed = 0;
bool AtExitSet = false;

// Descending order of names: every path comes before the paths it extends,
// so children are finished before their parents take a mode that might shut
// the walk out.
int LaterNameFirst(const void* a, const void* b) {
  const PendingDir* x = static_cast<const PendingDir*>(a);
  const PendingDir* y = static_cast<const PendingDir*>(b);
  return strcmp(Names.Items + y->NameAt, Names.Items + x->NameAt);
}

void FinishAtExit() {
  FinishPendingDirs();
}

}  // namespace

void NotePendingDir(const char* name, dev_t dev, ino_t ino, mode_t permissions, DosTime time) {
  if (!AtExitSet) {
    // A fatal end leaves through exit(): what was extracted still gets its
    // modes and times.
    atexit(FinishAtExit);
    AtExitSet = true;
  }
  const int length = int(strlen(name)) + 1;
  const int at = Names.Count;
  Names.Grow(length);
  memcpy(Names.Items + at, name, size_t(length));
  Dirs.Resize(Committed + 1);
  PendingDir& d = Dirs[Committed];
  d.NameAt = at;
  d.Dev = dev;
  d.Ino = ino;
  d.Permissions = permissions;
  d.Time = time;
  Committed++;
}

void FinishPendingDirs() {
  if (Committed == 0) return;
  const int count = Committed;
  Committed = 0;
  qsort(Dirs.Items, size_t(count), sizeof(PendingDir), LaterNameFirst);
  for (int i = 0; i < count; i++) {
    const PendingDir& d = Dirs[i];
    const int fd = OpenDirBeneath(Names.Items + d.NameAt);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_dev == d.Dev && st.st_ino == d.Ino) {
      if ((st.st_mode & 07777) != d.Permissions) (void)fchmod(fd, d.Permissions);
      struct timespec times[2];
      if (TimesFromDos(d.Time, times)) (void)futimens(fd, times);
    }
    close(fd);
  }
  Names.Resize(0);
  Dirs.Resize(0);
}
