// File: the program's only way to touch file contents.
//
// A File wraps one descriptor of the system with a buffer of its own,
// together with the name it was opened under, and puts the program's error
// policy around every transfer: a failed read, seek or close ends the
// program through the error state; a failed write of a named file asks
// Retry/Abort first. Set to a standard channel (FCH_STDIO, FCH_STDERR) the
// same object writes the console through the C library's standard streams.
//
// The buffer serves one direction at a time. Reading, it holds the bytes
// just before the descriptor's offset, so a seek that lands inside them (the
// header walk of an archive seeks to every block) costs no system call.
// Writing, it gathers small pieces so that a small file reaches the system
// in one write(2); a piece of at least the buffer's size goes out directly.
// Positions are kept by the object, so Tell asks the system nothing.
//
// Every file made by Create is entered in `UnfinishedFiles` until it is
// closed, so that a fatal end or a user break deletes half-written output.
// The break handler cannot touch File objects safely, so each slot also keeps
// a copy of the system form of the name, published after it is complete and
// withdrawn before the file is closed (see break_handler.h).
//
// Names use '\' as separator inside the program; the file layer turns them
// into '/' for the system. Positions and sizes are 64-bit.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/dos_time.h"
#include "platform/strings.h"

enum { FCH_FILE = 0, FCH_STDIO = 1, FCH_STDERR = 2 };
enum { FILE_NAME_MAX = 1024 };
enum { UNFINISHED_SLOTS = 16 };
enum { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };
// Read and write buffer of a named file. A write of this size or more is
// handed to the system at once, so a failure is reported by the Write that
// caused it.
enum { FILE_BUFFER_SIZE = 0x10000 };

class File {
 public:
  File();
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file, read-only or read-write. Prints nothing.
  bool Open(const char* name, const WideChar* wideName, bool update);
  // Open read-only; on failure "\nCannot open %s" and false.
  bool OpenOrReport(const char* name, const WideChar* wideName);
  // Creates or truncates for reading and writing; registers it as unfinished.
  bool Create(const char* name, const WideChar* wideName);
  // Create, but only when nothing of that name exists yet (not even a
  // dangling link); false without any change otherwise.
  bool CreateNew(const char* name, const WideChar* wideName);
  // Output files, relative to the descriptor of their parent directory (see
  // beneath.h); leaf is the last component of name in the system's form.
  // CreateNewAt makes a new file only where nothing holds the name (errno
  // EEXIST otherwise). ReplaceAt makes the file in place of what holds the
  // name: a regular file of ours with no other name is rewritten; anything
  // else (a link, a second name of a file, a FIFO, a socket, a device,
  // another user's file) is removed and a new file made; a directory is
  // left alone (false). Nothing is written into an object that others can
  // reach, and no open waits on one. The file keeps its own copy of the
  // parent's descriptor, so that removing it never goes by name.
  bool CreateNewAt(int dirFd, const char* leaf, const char* name, const WideChar* wideName);
  bool ReplaceAt(int dirFd, const char* leaf, const char* name, const WideChar* wideName);

  // Closes the stream (a standard channel only returns to FCH_FILE). A failed
  // close is fatal.
  bool Close();
  // Close and remove the file; false for a standard channel.
  bool Delete();
  // Deletes every file still registered as unfinished.
  static void DeleteUnfinished();

  // Reads up to size bytes; a stream error is fatal. 0 at the end.
  int Read(void* buffer, int size);
  // One read attempt: the count, or -1 on a stream error.
  int ReadOnce(void* buffer, int size);
  // One byte as 0-255; 0 when nothing could be read.
  int ReadByte();
  // Writes all size bytes; on a named file a failure asks Retry/Abort.
  void Write(const void* data, int64_t size);
  // Seek with method 0 (start), 1 (current) or 2 (end); failure is fatal.
  void Seek(int64_t offset, int method);
  bool TrySeek(int64_t offset, int method);
  int64_t Tell();
  int64_t Length();

  // Sets access and modification time of Name; failure ignored.
  void ApplyTime(DosTime dosTime);
  bool ApplyTimeAndAttr(DosTime dosTime, uint32_t attributes);
  // The end of a complete output file: writes what is buffered, gives the
  // file the attributes' permission bits and the time (through the open
  // descriptor, the same result as ApplyTimeAndAttr after Close), then
  // closes it.
  void CloseWithTimeAndAttr(DosTime dosTime, uint32_t attributes);
  // The same with the permission bits given as they are (files whose host
  // stores a Unix mode).
  void CloseWithTimeAndMode(DosTime dosTime, mode_t permissions);

  void SetChannel(int channel) { Channel = channel; }
  int GetChannel() const { return Channel; }
  bool IsOpened() const { return Handle >= 0; }
  int GetHandle() const { return Handle; }
  const char* GetName() const { return Name; }
  // The open stream is a terminal (a device, not a file).
  bool IsTerminal();

  // Hooks without effect on this system.
  void Reserve(int64_t size) { (void)size; }
  bool FinishDamaged() { return false; }
  void SetHandleTime(DosTime dosTime) { (void)dosTime; }

  int Handle = -1;
  // Set by a write, cleared by a read or a seek: the direction changed.
  bool NeedsFlush = false;
  int32_t Channel = FCH_FILE;
  bool Created = false;
  // Permission bits a created file starts with (the umask filters them).
  mode_t CreateMode = 0666;
  char Name[FILE_NAME_MAX];
  WideChar WideName[FILE_NAME_MAX];

  static File* UnfinishedFiles[UNFINISHED_SLOTS];

 private:
  enum { BUF_NONE, BUF_READ, BUF_WRITE };
  bool OpenHandle(const char* name, const WideChar* wideName, int flags, bool created);
  // open(2) relative to dirFd (AT_FDCWD: the name as it is) and the
  // registration as unfinished. `existing`: the object is one that was
  // there, opened without waiting and kept only while it is still that
  // regular file with a single name; it is then truncated.
  bool OpenHandleAt(int dirFd, const char* sysName, const char* name, const WideChar* wideName,
                    int flags, const struct stat* existing);
  // Removes the file's name: relative to DirFd when it has one.
  bool RemoveName();
  void ReleaseDir();
  FILE* ChannelStream(bool forWriting);
  void Register();
  void Unregister();
  bool EnsureBuffer();
  // Hands the write buffer to the system (with the Retry/Abort policy) and
  // forgets a read buffer, moving the descriptor to the logical position.
  void Settle();
  // Writes size bytes at the descriptor's offset, retrying as the user asks.
  void WriteThrough(const uint8_t* data, size_t size);
  // read(2) until size bytes or the end; -1 on an error.
  ssize_t ReadFully(uint8_t* data, size_t size);
  int64_t LogicalPos() const;
  void ReleaseHandle();

  uint8_t* Buffer = nullptr;  // FILE_BUFFER_SIZE bytes once needed
  int BufMode = BUF_NONE;
  size_t BufLen = 0;   // bytes held: read ahead, or waiting to be written
  size_t BufPos = 0;   // reading: next byte to hand out
  int64_t SysPos = 0;  // the descriptor's offset
  mode_t Mode = 0;     // st_mode when opened
  int DirFd = -1;      // the parent's descriptor of a file made by CreateNewAt/ReplaceAt
};
