// File-system services by name: directories, attributes, times, lookup, and
// the bridge from the program's names to the system's.
//
// Attributes are DOS bits (0x01 read-only, 0x02 hidden, 0x04 system,
// 0x08 volume label, 0x10 directory, 0x20 archive). On this system they map
// onto permission bits: read-only clears every write bit, anything else sets
// the owner's write bit; execute bits are never added or removed, and hidden,
// system and archive have no effect. 0xFFFFFFFF stands for unreadable
// attributes. ATTR_NO_PARTICULAR (0x1FF) is what MakeParentDirs asks for: a
// directory with the default permissions, 0777 filtered by the umask.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "platform/dos_time.h"
#include "platform/strings.h"

enum : uint32_t {
  ATTR_READONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_LABEL = 0x08,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
  ATTR_NO_PARTICULAR = 0x1FF,
  ATTR_UNREADABLE = 0xFFFFFFFF,
};

struct PathInfo {
  char Name[1024];
  WideChar WideName[1024];
  int64_t Size;
  uint32_t Attributes;
  DosTime ModTime;
  bool IsDirectory;
};

inline bool HasDirBit(uint32_t attributes) {
  return attributes != ATTR_UNREADABLE && (attributes & ATTR_DIRECTORY) != 0;
}

bool CreateDir(const char* name, const WideChar* wideName, uint32_t attributes);
// Creates every parent directory of path (outermost first), announcing each
// one made with "\nCreating    %-56s  OK".
void MakeParentDirs(char* path, WideChar* widePath);
// "\nCreating    %-56s  OK" for a directory just made.
void AnnounceCreatedDir(const char* path);
// The process's umask (read on the first call).
mode_t ProcessUmask();
bool NameExists(const char* name);
// True when anything holds the name, a symbolic link included even when its
// target is missing: the name an output file takes is judged by itself, never
// by what a link there points to.
bool NameTaken(const char* name);
// Removes the name when it is a symbolic link, so that the file created in
// its place stays in this directory instead of going where the link points.
void RemoveLink(const char* name);
bool ApplyAttributes(const char* name, const WideChar* wideName, uint32_t attributes);
bool ClearAttributes(const char* name, const WideChar* wideName);
// DOS attributes of an existing name (directory and read-only bits), or
// ATTR_UNREADABLE.
uint32_t ReadAttributes(const char* name);
void ApplyTimeByName(const char* name, DosTime dosTime);
// The permission bits `current` becomes under DOS attributes (see above).
mode_t PermissionsFor(mode_t current, uint32_t attributes);
// Access and modification time for a DOS time in local time; false when the
// time cannot be represented (nothing is to be set then).
bool TimesFromDos(DosTime dosTime, struct timespec times[2]);
bool IsFloppyDrivePath(const char* path);
bool QueryPath(const char* name, const WideChar* wideName, PathInfo* info);

// The program's name (separator '\') in the system's form ('/') into out,
// which holds FILE_NAME_MAX bytes; the result is cut at 1023 characters.
void ToSystemName(const char* name, char* out);

// The name of the running executable in the program's form: argv0 when it
// names this very file (same device and inode as /proc/self/exe), otherwise
// the path /proc/self/exe points at. out holds `size` bytes.
void ExecutableName(const char* argv0, char* out, size_t size);

// Opens /dev/null on each of standard input, output and error that the
// program was started without. Otherwise the next file the program opens
// (its own archive, an output file) takes that number: answers to its
// questions would be read from the archive's bytes, console text written
// into an extracted file.
void KeepStandardStreamsOpen();
