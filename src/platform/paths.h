// Paths and file names, in the program's own form: the only separator is '\'
// and a drive is a letter and ':' at the start. (Names reach the system with
// '/' in place of '\'; see filesys.h.) Everything here works in place or
// returns pointers into the string it is given; nothing allocates.
#pragma once

#include <stddef.h>

#include "platform/strings.h"

enum { PATH_MAX_CHARS = 1023, PATH_BUFFER = 1024 };

inline bool IsPathSep(char c) {
  return c == '\\';
}
inline bool IsDriveSep(char c) {
  return c == ':';
}

// After the last '\'; else after a leading "X:"; else the whole path.
const char* NamePart(const char* path);
char* NamePart(char* path);
const WideChar* NamePartW(const WideChar* path);
WideChar* NamePartW(WideChar* path);
// The last character; the path itself when it is empty.
const char* LastCharOf(const char* path);
// The last '.' of the name part, or null.
const char* ExtensionOf(const char* name);
char* ExtensionOf(char* name);
// The extension (given without its dot) equals, case-insensitively.
bool HasExtension(const char* name, const char* extension);
// '*' or '?' in the wide name when it is given and not empty, else in name.
bool HasWildcard(const char* name, const WideChar* wideName);
// Appends '\' unless the path is empty or ends with one. The buffer must have
// room for one more character.
void AppendSeparator(char* path);
// Everything before NamePart, its '\' included, into dest (terminated).
void DirPart(const char* path, char* dest);
// dir\name -> dir, \name -> \, C:\name -> C:\, name -> empty.
void CutNamePart(char* path);
// The entry name as a path that stays inside the extraction directory: drive,
// network share, leading separators and dots, and every parent-directory
// reference ('..' followed by '\', a name that is '..' or ends in a '..'
// component) are cut off the front. Returns a pointer into source; copies the
// result (at most 1023 characters) into dest when it is given (dest may be
// source). An empty or "." result names nothing to make.
const char* SafeRelativePath(const char* source, char* dest);
// True for an empty result or "." of SafeRelativePath: nothing to create.
bool IsNothingPath(const char* path);
bool IsNameValid(const char* name);
void MakeNameValid(char* name);
bool StartsWithDrive(const char* path);
// The number after the last ';' (0 when none); with strip the names are cut
// there.
unsigned VersionSuffix(char* name, WideChar* wideName, bool strip);
