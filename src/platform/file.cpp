// File over the C library's buffered streams, with 64-bit positions
// (fseeko/ftello). Names are held in the program's form and turned into the
// system's only for the calls that take them (fopen, remove, utimensat).
//
// Unfinished files: Create enters the File in the first free slot of
// UnfinishedFiles and hands the system form of its name to the break handler,
// which may run at any instruction and so cannot look at File objects. Close
// withdraws the name only after the stream is closed: a break in between
// deletes a complete file, never leaves a truncated one behind.
#include "platform/file.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filesys.h"
#include "run/break_handler.h"
#include "run/errors.h"

File* File::UnfinishedFiles[UNFINISHED_SLOTS];

File::File() {
  Name[0] = 0;
  WideName[0] = 0;
}

File::~File() {
  if (Stream == nullptr) return;
  if (Created)
    Delete();
  else
    Close();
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
  Created = false;
  NeedsFlush = false;
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  FILE* stream = fopen(sys, update ? "r+b" : "rb");
  if (stream == nullptr) return false;
  // A directory opens as a stream here but cannot be read: not a file.
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(stream);
    return false;
  }
  if (Stream != nullptr) Close();
  Stream = stream;
  CopyNames(this, name, wideName);
  return true;
}

bool File::OpenOrReport(const char* name, const WideChar* wideName) {
  if (Open(name, wideName, false)) return true;
  ErrState.ReportOpen(name);
  return false;
}

bool File::Create(const char* name, const WideChar* wideName) {
  if (Stream != nullptr) Close();
  char sys[FILE_NAME_MAX];
  ToSystemName(name, sys);
  Created = true;
  NeedsFlush = false;
  Channel = FCH_FILE;
  CopyNames(this, name, wideName);
  // A break between the creation and the registration would leave the file
  // behind: the two happen as one step.
  BreakDeferral deferral;
  // Mode 0666 filtered by the umask, as fopen asks for it.
  Stream = fopen(sys, "w+b");
  if (Stream == nullptr) return false;
  Register();
  return true;
}

void File::Register() {
  for (int slot = 0; slot < UNFINISHED_SLOTS; slot++) {
    if (UnfinishedFiles[slot] == nullptr) {
      char sys[FILE_NAME_MAX];
      ToSystemName(Name, sys);
      BreakTrackName(slot, sys);
      UnfinishedFiles[slot] = this;
      return;
    }
  }
}

void File::Unregister() {
  for (int slot = 0; slot < UNFINISHED_SLOTS; slot++) {
    if (UnfinishedFiles[slot] == this) {
      BreakForgetName(slot);
      UnfinishedFiles[slot] = nullptr;
    }
  }
}

bool File::Close() {
  if (Channel != FCH_FILE) {
    Channel = FCH_FILE;
    return true;
  }
  if (Stream == nullptr) return true;
  const bool closed = fclose(Stream) == 0;
  Stream = nullptr;
  Unregister();
  if (!closed) {
    // The data may not all have reached the disk: a created file is removed
    // rather than left behind looking complete.
    if (Created) {
      char sys[FILE_NAME_MAX];
      ToSystemName(Name, sys);
      remove(sys);
    }
    ErrState.FailClose(Name);
  }
  return true;
}

bool File::Delete() {
  if (Channel != FCH_FILE) return false;
  if (Stream != nullptr) Close();
  char sys[FILE_NAME_MAX];
  ToSystemName(Name, sys);
  return remove(sys) == 0;
}

void File::DeleteUnfinished() {
  for (int slot = 0; slot < UNFINISHED_SLOTS; slot++)
    if (UnfinishedFiles[slot] != nullptr) UnfinishedFiles[slot]->Delete();
}

FILE* File::ChannelStream(bool forWriting) {
  if (Channel == FCH_STDIO) return forWriting ? stdout : stdin;
  if (Channel == FCH_STDERR && forWriting) return stderr;
  return Stream;
}

int File::Read(void* buffer, int size) {
  const int count = ReadOnce(buffer, size);
  if (count < 0) ErrState.FailRead(Name);
  return count;
}

int File::ReadOnce(void* buffer, int size) {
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

int File::ReadByte() {
  unsigned char byte = 0;
  return Read(&byte, 1) == 1 ? byte : 0;
}

void File::Write(const void* data, int64_t size) {
  if (size <= 0) return;
  FILE* stream = ChannelStream(true);
  // Where the block begins, so that a retry overwrites whatever part of it a
  // failed attempt left rather than appending a second copy.
  const int64_t start = Channel == FCH_FILE && stream != nullptr ? int64_t(ftello(stream)) : -1;
  for (;;) {
    bool written = false;
    if (stream != nullptr) {
      clearerr(stream);
      written = fwrite(data, 1, size_t(size), stream) == size_t(size) && !ferror(stream);
    }
    if (written || Channel != FCH_FILE) break;
    if (!ErrState.RetryWrite(Name)) ErrState.FailWrite(Name);
    if (stream != nullptr) {
      clearerr(stream);
      if (start >= 0) fseeko(stream, off_t(start), SEEK_SET);
    }
  }
  NeedsFlush = true;
}

void File::Seek(int64_t offset, int method) {
  if (!TrySeek(offset, method)) ErrState.FailSeek(Name);
}

bool File::TrySeek(int64_t offset, int method) {
  if (Stream == nullptr) return true;
  NeedsFlush = false;
  const int whence = method == SEEK_FROM_END       ? SEEK_END
                     : method == SEEK_FROM_CURRENT ? SEEK_CUR
                                                   : SEEK_SET;
  return fseeko(Stream, off_t(offset), whence) == 0;
}

int64_t File::Tell() {
  return Stream != nullptr ? int64_t(ftello(Stream)) : 0;
}

int64_t File::Length() {
  const int64_t saved = Tell();
  Seek(0, SEEK_FROM_END);
  const int64_t length = Tell();
  Seek(saved, SEEK_FROM_START);
  return length;
}

void File::ApplyTime(DosTime dosTime) {
  ApplyTimeByName(Name, dosTime);
}

bool File::ApplyTimeAndAttr(DosTime dosTime, uint32_t attributes) {
  ApplyTime(dosTime);
  return ApplyAttributes(Name, WideName, attributes);
}

bool File::IsTerminal() {
  return Stream != nullptr && isatty(fileno(Stream)) != 0;
}
