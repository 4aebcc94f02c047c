// The walk below the current directory (see beneath.h).
//
// O_PATH descriptors serve as the directories of the walk: they need no read
// permission, so a directory the owner may only search (0311) can still be
// passed through, and every *at call takes them. With O_NOFOLLOW and
// O_DIRECTORY together, a symbolic link as the component fails with ENOTDIR
// (or ELOOP), a regular file with ENOTDIR: both refuse the name.
#include "platform/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filesys.h"

namespace {

const int WALK_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The parents reached last: paths in the system's form and descriptors.
// Several, since an archive may interleave its directories (a writer that
// sorts by name, one that walks breadth first); the one used least recently
// makes room. Looking through them costs far less than one walk.
enum { KEPT_PARENTS = 64 };
struct KeptParent {
  char Path[FILE_NAME_MAX];
  int Fd = -1;
  unsigned Used = 0;
};
KeptParent Kept[KEPT_PARENTS];
unsigned UseClock = 0;

KeptParent* FindKept(const char* path) {
  for (KeptParent& k : Kept)
    if (k.Fd >= 0 && strcmp(k.Path, path) == 0) return &k;
  return nullptr;
}

// fd becomes a kept parent (owned here from now on).
void Remember(const char* path, int fd) {
  KeptParent* slot = &Kept[0];
  for (KeptParent& k : Kept) {
    if (k.Fd < 0) {
      slot = &k;
      break;
    }
    if (k.Used < slot->Used) slot = &k;
  }
  if (slot->Fd >= 0) close(slot->Fd);
  slot->Fd = fd;
  slot->Used = ++UseClock;
  CopyText(slot->Path, path, sizeof slot->Path);
}

BeneathStatus StatusOf(int error) {
  if (error == ENOENT) return BENEATH_MISSING;
  if (error == ENOTDIR || error == ELOOP) return BENEATH_REFUSED;
  return BENEATH_FAILED;
}

}  // namespace

BeneathStatus OutputParent::Resolve(const char* name, bool makeMissing) {
  Fd = -1;
  ToSystemName(name, Sys);
  char* last = strrchr(Sys, '/');
  if (last == nullptr) {
    Leaf = Sys;
    if (strcmp(Leaf, "..") == 0) return BENEATH_REFUSED;
    Fd = AT_FDCWD;
    return BENEATH_OK;
  }
  *last = 0;
  Leaf = last + 1;
  if (strcmp(Leaf, "..") == 0) return BENEATH_REFUSED;
  if (KeptParent* k = FindKept(Sys)) {
    k->Used = ++UseClock;
    Fd = k->Fd;
    return BENEATH_OK;
  }

  // The walk goes on from the deepest kept ancestor, a directory an earlier
  // walk reached the same way, or else starts at the current directory.
  int dir = AT_FDCWD;
  bool ownDir = false;  // dir is this walk's own (not a kept one)
  size_t at = 0;
  for (size_t cut = size_t(last - Sys); cut > 0;) {
    cut--;
    if (Sys[cut] != '/') continue;
    Sys[cut] = 0;
    KeptParent* k = FindKept(Sys);
    Sys[cut] = '/';
    if (k != nullptr) {
      k->Used = ++UseClock;
      dir = k->Fd;
      at = cut + 1;
      break;
    }
  }
  BeneathStatus status = BENEATH_OK;
  for (;;) {
    size_t end = at;
    while (Sys[end] != 0 && Sys[end] != '/') end++;
    const char saved = Sys[end];
    Sys[end] = 0;
    const char* part = Sys + at;
    if (strcmp(part, "..") == 0) {
      status = BENEATH_REFUSED;
    } else if (part[0] != 0 && strcmp(part, ".") != 0) {
      int next = openat(dir, part, WALK_FLAGS);
      if (next < 0 && errno == ENOENT && makeMissing) {
        if (mkdirat(dir, part, 0777) == 0) {
          // The program's form of the same prefix: the two forms differ only
          // in the separator.
          char shown[FILE_NAME_MAX];
          CopyText(shown, name, end + 1 < sizeof shown ? end + 1 : sizeof shown);
          AnnounceCreatedDir(shown);
        }
        next = openat(dir, part, WALK_FLAGS);
      }
      if (next < 0) {
        status = StatusOf(errno);
      } else {
        if (ownDir) close(dir);
        dir = next;
        ownDir = true;
      }
    }
    Sys[end] = saved;
    if (status != BENEATH_OK || saved == 0) break;
    at = end + 1;
  }
  if (status != BENEATH_OK) {
    if (ownDir) close(dir);
    return status;
  }
  if (!ownDir) {
    // Only "." or empty components after the start: the name lies in the
    // current directory or in the kept one.
    Fd = dir;
    return BENEATH_OK;
  }
  Remember(Sys, dir);
  Fd = dir;
  return BENEATH_OK;
}

void ForgetKeptParent() {
  for (KeptParent& k : Kept) {
    if (k.Fd >= 0) close(k.Fd);
    k.Fd = -1;
  }
}

int TakeParent(int dirFd) {
  for (KeptParent& k : Kept) {
    if (dirFd >= 0 && k.Fd == dirFd) {
      k.Fd = -1;
      return dirFd;
    }
  }
  return fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
}

void ReturnParent(int fd, const char* sysName) {
  if (fd < 0) return;
  const char* last = strrchr(sysName, '/');
  char path[FILE_NAME_MAX];
  if (last == nullptr || size_t(last - sysName) >= sizeof path) {
    close(fd);
    return;
  }
  memcpy(path, sysName, size_t(last - sysName));
  path[last - sysName] = 0;
  if (FindKept(path) != nullptr) {
    close(fd);
    return;
  }
  Remember(path, fd);
}

bool NameTakenAt(int dirFd, const char* leaf) {
  struct stat st;
  return fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

DirOutcome MakeOrFindDir(const OutputParent& parent, int* fd) {
  *fd = -1;
  DirOutcome outcome = DIR_MADE;
  if (mkdirat(parent.Fd, parent.Leaf, 0700) != 0) {
    if (errno != EEXIST) return DIR_FAILED;
    outcome = DIR_FOUND;
  }
  *fd = openat(parent.Fd, parent.Leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (*fd < 0 && outcome == DIR_FOUND) {
    // Held by a link or a file; or a real directory we may not read, which
    // then keeps its mode and time.
    struct stat st;
    if (fstatat(parent.Fd, parent.Leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return DIR_TAKEN;
  }
  return outcome;
}

int OpenDirBeneath(const char* name) {
  // (The parent's descriptor is the kept one: not closed here.)
  OutputParent parent;
  if (parent.Resolve(name, false) != BENEATH_OK) return -1;
  return openat(parent.Fd, parent.Leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
