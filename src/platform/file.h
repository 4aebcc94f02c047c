// File: the program's only way to touch file contents.
//
// A File wraps one buffered stream of the system together with the name it
// was opened under, and puts the program's error policy around every
// transfer: a failed read, seek or close ends the program through the error
// state; a failed write of a named file asks Retry/Abort first. Set to a
// standard channel (FCH_STDIO, FCH_STDERR) the same object writes the console.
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

#include "platform/dos_time.h"
#include "platform/strings.h"

enum { FCH_FILE = 0, FCH_STDIO = 1, FCH_STDERR = 2 };
enum { FILE_NAME_MAX = 1024 };
enum { UNFINISHED_SLOTS = 16 };
enum { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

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

  void SetChannel(int channel) { Channel = channel; }
  int GetChannel() const { return Channel; }
  bool IsOpened() const { return Stream != nullptr; }
  FILE* GetStream() const { return Stream; }
  const char* GetName() const { return Name; }
  // The open stream is a terminal (a device, not a file).
  bool IsTerminal();

  // Hooks without effect on this system.
  void Reserve(int64_t size) { (void)size; }
  bool FinishDamaged() { return false; }
  void SetHandleTime(DosTime dosTime) { (void)dosTime; }

  FILE* Stream = nullptr;
  bool NeedsFlush = false;
  int32_t Channel = FCH_FILE;
  bool Created = false;
  char Name[FILE_NAME_MAX];
  WideChar WideName[FILE_NAME_MAX];

  static File* UnfinishedFiles[UNFINISHED_SLOTS];

 private:
  FILE* ChannelStream(bool forWriting);
  void Register();
  void Unregister();
};
