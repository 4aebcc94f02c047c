// File over a descriptor with one buffer of its own and 64-bit positions.
// Names are held in the program's form and turned into the system's only for
// the calls that take them (open, remove, utimensat).
//
// Buffer states. BUF_READ: Buffer[0, BufLen) are the file's bytes just before
// SysPos, the descriptor's offset, and BufPos is the next one to hand out; the
// logical position is SysPos - BufLen + BufPos. BUF_WRITE: Buffer[0, BufLen)
// are to be written at SysPos; the logical position is SysPos + BufLen.
// BUF_NONE: the logical position is SysPos. Every change of direction first
// settles the buffer (writes it out, or moves the descriptor back to the
// logical position), so a file opened for update reads what was written.
// Without a buffer (its allocation failed) every transfer goes straight to the
// system, with the same results.
//
// Write failures. A write that fails asks Retry/Abort; a retry writes the
// whole piece again from where it began, so a partial first attempt leaves no
// second copy behind. A buffered piece meets its failure when the buffer is
// written out: at a later Write, a Seek or a read, or at Close.
//
// Unfinished files: Create enters the File in the first free slot of
// UnfinishedFiles and hands the system form of its name to the break handler
// (for a file made relative to its parent's descriptor: that descriptor and
// the last component, so that no removal goes through a path),
// which may run at any instruction and so cannot look at File objects. Close
// withdraws the name only after the descriptor is closed: a break in between
// deletes a complete file, never leaves a truncated one behind. Delete drops
// what is still buffered: the file is going away.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/break_handler.h"
#include "base/error_state.h"
#include "platform/beneath.h"
#include "platform/filesys.h"

File* File::UnfinishedFiles[UNFINISHED_SLOTS];

File::File() {
  Name[0] = 0;
  WideName[0] = 0;
}

File::~File() {
  if (Handle >= 0) {
    if (Created)
      Delete();
    else
      Close();
  }
  free(Buffer);
}

static void CopyNames(File* file, const char* name, const WideChar* wideName) {
  CopyText(file->Name, name, FILE_NAME_MAX);
  if (wideName != nullptr) {
    WideCopyN(file->WideName, wideName, FILE_NAME_MAX - 1);
    file->WideName[FILE_NAME_MAX - 1] = 0;
  } else {
    file->WideName[0] = 0;
  }
}

bool File::Open(const char* name, const WideChar* wideName, bool update) {
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  const int fd = open(sys, (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  // A directory opens here but cannot be read: not a file.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  if (Handle >= 0) Close();
  Created = false;
  NeedsFlush = false;
  Handle = fd;
  Mode = st.st_mode;
  SysPos = 0;
  BufMode = BUF_NONE;
  BufLen = 0;
  BufPos = 0;
  CopyNames(this, name, wideName);
  return true;
}

bool File::OpenOrReport(const char* name, const WideChar* wideName) {
  if (Open(name, wideName, false)) return true;
  ErrState.ReportOpen(name);
  return false;
}

bool File::OpenHandle(const char* name, const WideChar* wideName, int flags, bool created) {
  (void)created;  // every OpenHandle makes a file
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  return OpenHandleAt(AT_FDCWD, sys, name, wideName, flags, nullptr);
}

bool File::OpenHandleAt(int dirFd, const char* sysName, const char* name, const WideChar* wideName,
                        int flags, const struct stat* existing) {
  if (Handle >= 0) Close();
  ReleaseDir();
  Created = true;
  NeedsFlush = false;
  Channel = FCH_FILE;
  CopyNames(this, name, wideName);
  if (dirFd != AT_FDCWD) {
    DirFd = TakeParent(dirFd);
    if (DirFd < 0) return false;
  }
  const int at = DirFd >= 0 ? DirFd : AT_FDCWD;
  struct stat st;
  {
    // A break between the creation and the registration would leave the file
    // behind: the two happen as one step.
    BreakDeferral deferral;
    // Mode CreateMode, filtered by the umask (and a default ACL of the directory).
    const int fd = openat(at, sysName, flags | O_CLOEXEC, CreateMode);
    if (fd < 0) {
      const int error = errno;
      ReleaseDir();
      errno = error;
      return false;
    }
    if (existing != nullptr) {
      // Still the regular file with one name that was looked at, and ours to
      // rewrite: anything else is not written into.
      const bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                        st.st_dev == existing->st_dev && st.st_ino == existing->st_ino;
      if (!same || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
          ftruncate(fd, 0) != 0) {
        close(fd);
        ReleaseDir();
        return false;
      }
    }
    Handle = fd;
    Register();
  }
  // A file this call made (O_EXCL) is a regular file with the bits asked for
  // less the umask: no fstat needed (in a directory with a default ACL the
  // ACL gives the bits, and the file keeps them when its final mode is the
  // one asked for). A rewritten file was looked at above; a name opened
  // with O_TRUNC may be anything.
  if (existing != nullptr)
    Mode = st.st_mode;
  else if (flags & O_EXCL)
    Mode = S_IFREG | (CreateMode & 07777 & ~ProcessUmask());
  else
    Mode = fstat(Handle, &st) == 0 ? st.st_mode : 0;
  SysPos = 0;
  BufMode = BUF_NONE;
  BufLen = 0;
  BufPos = 0;
  return true;
}

bool File::Create(const char* name, const WideChar* wideName) {
  // Never through a symbolic link: a link at the name could lead the output
  // out of the current directory.
  return OpenHandle(name, wideName, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, true);
}

bool File::CreateNew(const char* name, const WideChar* wideName) {
  return OpenHandle(name, wideName, O_RDWR | O_CREAT | O_EXCL, true);
}

bool File::CreateNewAt(int dirFd, const char* leaf, const char* name, const WideChar* wideName) {
  return OpenHandleAt(dirFd, leaf, name, wideName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, nullptr);
}

bool File::ReplaceAt(int dirFd, const char* leaf, const char* name, const WideChar* wideName) {
  struct stat st;
  if (fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    // O_NONBLOCK: should the name have become a FIFO or a device since the
    // look, the open does not wait; the check after it refuses the object.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
        OpenHandleAt(dirFd, leaf, name, wideName, O_RDWR | O_NOFOLLOW | O_NONBLOCK, &st))
      return true;
    // The name is replaced, never the object behind it.
    if (unlinkat(dirFd, leaf, 0) != 0 && errno != ENOENT) return false;
  }
  return CreateNewAt(dirFd, leaf, name, wideName);
}

// The name relative to DirFd: its last component; the whole name without one.
static const char* NameForDir(const char* sys, int dirFd) {
  if (dirFd < 0) return sys;
  const char* last = strrchr(sys, '/');
  return last != nullptr ? last + 1 : sys;
}

void File::Register() {
  for (int slot = 0; slot < UNFINISHED_SLOTS; slot++) {
    if (UnfinishedFiles[slot] == nullptr) {
      char sys[FILE_NAME_MAX];
      ToSystemName(Name, sys);
      BreakTrackName(slot, DirFd >= 0 ? DirFd : AT_FDCWD, NameForDir(sys, DirFd));
      UnfinishedFiles[slot] = this;
      return;
    }
  }
}

void File::Unregister() {
  // Only created files are ever registered; the others leave the slots
  // alone (the extraction's writer thread may be closing one meanwhile).
  if (!Created) return;
  for (int slot = 0; slot < UNFINISHED_SLOTS; slot++) {
    if (UnfinishedFiles[slot] == this) {
      BreakForgetName(slot);
      UnfinishedFiles[slot] = nullptr;
    }
  }
}

bool File::EnsureBuffer() {
  if (Buffer == nullptr) Buffer = static_cast<uint8_t*>(malloc(FILE_BUFFER_SIZE));
  return Buffer != nullptr;
}

int64_t File::LogicalPos() const {
  if (BufMode == BUF_READ) return SysPos - int64_t(BufLen) + int64_t(BufPos);
  if (BufMode == BUF_WRITE) return SysPos + int64_t(BufLen);
  return SysPos;
}

void File::WriteThrough(const uint8_t* data, size_t size) {
  const int64_t start = SysPos;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(Handle, data + done, size - done);
    if (n > 0) {
      done += size_t(n);
      SysPos += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (!ErrState.RetryWrite(Name)) ErrState.FailWrite(Name);
    // The retry writes the whole piece again where it began; where the
    // descriptor cannot move (a pipe), it goes on with what is left.
    if (lseek(Handle, off_t(start), SEEK_SET) == off_t(start)) {
      SysPos = start;
      done = 0;
    }
  }
}

ssize_t File::ReadFully(uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(Handle, data + done, size - done);
    if (n > 0) {
      done += size_t(n);
      SysPos += n;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return ssize_t(done);
}

void File::Settle() {
  if (BufMode == BUF_WRITE) {
    // Cleared first: a failure here that ends the program deletes the file,
    // and that must not try the same bytes again.
    const size_t length = BufLen;
    BufLen = 0;
    BufMode = BUF_NONE;
    WriteThrough(Buffer, length);
  } else if (BufMode == BUF_READ) {
    const int64_t logical = LogicalPos();
    BufMode = BUF_NONE;
    BufLen = 0;
    BufPos = 0;
    if (logical != SysPos) {
      if (lseek(Handle, off_t(logical), SEEK_SET) != off_t(logical)) ErrState.FailSeek(Name);
      SysPos = logical;
    }
  }
}

bool File::RemoveName() {
  char sys[FILE_NAME_MAX];
  ToSystemName(Name, sys);
  if (DirFd >= 0) return unlinkat(DirFd, NameForDir(sys, DirFd), 0) == 0;
  return remove(sys) == 0;
}

void File::ReleaseDir() {
  if (DirFd < 0) return;
  char sys[FILE_NAME_MAX];
  ToSystemName(Name, sys);
  ReturnParent(DirFd, sys);
  DirFd = -1;
}

void File::ReleaseHandle() {
  Handle = -1;
  BufMode = BUF_NONE;
  BufLen = 0;
  BufPos = 0;
  SysPos = 0;
  Mode = 0;
}

bool File::Close() {
  if (Channel != FCH_FILE) {
    Channel = FCH_FILE;
    return true;
  }
  if (Handle < 0) return true;
  if (BufMode == BUF_WRITE) Settle();
  const bool closed = close(Handle) == 0;
  ReleaseHandle();
  Unregister();
  if (!closed) {
    // The data may not all have reached the disk: a created file is removed
    // rather than left behind looking complete.
    if (Created) RemoveName();
    ReleaseDir();
    ErrState.FailClose(Name);
  }
  ReleaseDir();
  return true;
}

bool File::Delete() {
  if (Channel != FCH_FILE) return false;
  if (Handle >= 0) {
    close(Handle);
    ReleaseHandle();
    Unregister();
  }
  const bool removed = RemoveName();
  ReleaseDir();
  return removed;
}

void File::DeleteUnfinished() {
  for (int slot = 0; slot < UNFINISHED_SLOTS; slot++)
    if (UnfinishedFiles[slot] != nullptr) UnfinishedFiles[slot]->Delete();
}

FILE* File::ChannelStream(bool forWriting) {
  if (Channel == FCH_STDIO) return forWriting ? stdout : stdin;
  if (Channel == FCH_STDERR && forWriting) return stderr;
  return nullptr;
}

int File::Read(void* buffer, int size) {
  const int count = ReadOnce(buffer, size);
  if (count < 0) ErrState.FailRead(Name);
  return count;
}

int File::ReadOnce(void* buffer, int size) {
  if (Channel != FCH_FILE) {
    FILE* stream = ChannelStream(false);
    if (stream == nullptr) return -1;
    if (NeedsFlush) {
      fflush(stream);
      NeedsFlush = false;
    }
    if (size <= 0) return 0;
    clearerr(stream);
    const size_t count = fread(buffer, 1, size_t(size), stream);
    if (ferror(stream)) return -1;
    return int(count);
  }
  if (Handle < 0) return -1;
  NeedsFlush = false;
  if (size <= 0) return 0;
  if (BufMode == BUF_WRITE) Settle();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  const size_t want = size_t(size);
  if (BufMode == BUF_READ) {
    const size_t take = BufLen - BufPos < want ? BufLen - BufPos : want;
    memcpy(out, Buffer + BufPos, take);
    BufPos += take;
    total = take;
  }
  while (total < want) {
    const size_t rest = want - total;
    if (rest >= FILE_BUFFER_SIZE || !EnsureBuffer()) {
      // Large requests go straight into the caller's memory.
      BufMode = BUF_NONE;
      BufLen = 0;
      BufPos = 0;
      const ssize_t n = ReadFully(out + total, rest);
      if (n < 0) return -1;
      total += size_t(n);
      break;
    }
    ssize_t n;
    do {
      n = read(Handle, Buffer, FILE_BUFFER_SIZE);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    BufMode = BUF_READ;
    BufLen = size_t(n);
    BufPos = 0;
    SysPos += n;
    if (n == 0) break;
    const size_t take = size_t(n) < rest ? size_t(n) : rest;
    memcpy(out + total, Buffer, take);
    BufPos = take;
    total += take;
  }
  return int(total);
}

int File::ReadByte() {
  unsigned char byte = 0;
  return Read(&byte, 1) == 1 ? byte : 0;
}

void File::Write(const void* data, int64_t size) {
  if (size <= 0) return;
  if (Channel != FCH_FILE) {
    FILE* stream = ChannelStream(true);
    // A failed console write is ignored: there is nowhere to report it.
    if (stream != nullptr) {
      clearerr(stream);
      (void)fwrite(data, 1, size_t(size), stream);
    }
    NeedsFlush = true;
    return;
  }
  if (Handle < 0) {
    for (;;)
      if (!ErrState.RetryWrite(Name)) ErrState.FailWrite(Name);
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const size_t length = size_t(size);
  if (BufMode == BUF_READ) Settle();
  NeedsFlush = true;
  if (BufMode == BUF_WRITE && length <= FILE_BUFFER_SIZE - BufLen) {
    memcpy(Buffer + BufLen, in, length);
    BufLen += length;
    return;
  }
  if (BufMode == BUF_WRITE) Settle();
  if (length >= FILE_BUFFER_SIZE || !EnsureBuffer()) {
    WriteThrough(in, length);
    return;
  }
  memcpy(Buffer, in, length);
  BufMode = BUF_WRITE;
  BufLen = length;
}

void File::Seek(int64_t offset, int method) {
  if (!TrySeek(offset, method)) ErrState.FailSeek(Name);
}

bool File::TrySeek(int64_t offset, int method) {
  if (Handle < 0) return true;
  NeedsFlush = false;
  if (method == SEEK_FROM_END) {
    Settle();
    const off_t at = lseek(Handle, off_t(offset), SEEK_END);
    if (at < 0) return false;
    SysPos = int64_t(at);
    return true;
  }
  const int64_t base = method == SEEK_FROM_CURRENT ? LogicalPos() : 0;
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return false;
  const int64_t target = base + offset;
  if (BufMode == BUF_READ) {
    // Inside the bytes read ahead: only the buffer position moves.
    const int64_t first = SysPos - int64_t(BufLen);
    if (target >= first && target <= SysPos) {
      BufPos = size_t(target - first);
      return true;
    }
    BufMode = BUF_NONE;
    BufLen = 0;
    BufPos = 0;
  } else if (BufMode == BUF_WRITE) {
    if (target == LogicalPos()) return true;
    Settle();
  }
  if (target == SysPos) return true;
  const off_t at = lseek(Handle, off_t(target), SEEK_SET);
  if (at < 0) return false;
  SysPos = int64_t(at);
  return true;
}

int64_t File::Tell() {
  return Handle >= 0 ? LogicalPos() : 0;
}

int64_t File::Length() {
  if (Handle < 0) return 0;
  if (BufMode == BUF_WRITE) Settle();
  const off_t end = lseek(Handle, 0, SEEK_END);
  if (end < 0 || lseek(Handle, off_t(SysPos), SEEK_SET) != off_t(SysPos)) ErrState.FailSeek(Name);
  return int64_t(end);
}

void File::ApplyTime(DosTime dosTime) {
  ApplyTimeByName(Name, dosTime);
}

bool File::ApplyTimeAndAttr(DosTime dosTime, uint32_t attributes) {
  ApplyTime(dosTime);
  return ApplyAttributes(Name, WideName, attributes);
}

void File::CloseWithTimeAndAttr(DosTime dosTime, uint32_t attributes) {
  CloseWithTimeAndMode(dosTime, PermissionsFor(Mode & 07777, attributes));
}

void File::CloseWithTimeAndMode(DosTime dosTime, mode_t permissions) {
  // Only through the descriptor of the file itself, never by name: the name
  // could lead elsewhere by now. A file whose mode is unknown keeps it.
  if (Channel != FCH_FILE || Handle < 0 || Mode == 0) {
    Close();
    return;
  }
  // Written out first: no later write may move the time set below.
  if (BufMode == BUF_WRITE) Settle();
  if (permissions != (Mode & 07777)) (void)fchmod(Handle, permissions);
  struct timespec times[2];
  if (TimesFromDos(dosTime, times)) (void)futimens(Handle, times);
  Close();
}

bool File::IsTerminal() {
  if (Handle < 0) return false;
  // Only a character device can be a terminal; the mode is known already.
  if (Mode != 0 && !S_ISCHR(Mode)) return false;
  return isatty(Handle) != 0;
}
