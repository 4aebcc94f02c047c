// Paths and file names in the program's form ('\' separator, optional drive
// prefix). Nothing here allocates; results point into the given strings.
#include "platform/paths.h"

#include <string.h>

const char* NamePart(const char* path) {
  const char* sep = strrchr(path, '\\');
  if (sep != nullptr) return sep + 1;
  if (path[0] != 0 && IsDriveSep(path[1])) return path + 2;
  return path;
}

char* NamePart(char* path) {
  return const_cast<char*>(NamePart(static_cast<const char*>(path)));
}

const WideChar* NamePartW(const WideChar* path) {
  const WideChar* sep = WideFindLastChar(path, '\\');
  if (sep != nullptr) return sep + 1;
  if (path[0] != 0 && path[1] == ':') return path + 2;
  return path;
}

WideChar* NamePartW(WideChar* path) {
  return const_cast<WideChar*>(NamePartW(static_cast<const WideChar*>(path)));
}

const char* LastCharOf(const char* path) {
  const size_t length = strlen(path);
  return length == 0 ? path : path + length - 1;
}

const char* ExtensionOf(const char* name) {
  return strrchr(NamePart(name), '.');
}

char* ExtensionOf(char* name) {
  return const_cast<char*>(ExtensionOf(static_cast<const char*>(name)));
}

bool HasExtension(const char* name, const char* extension) {
  const char* dot = ExtensionOf(name);
  return dot != nullptr && CompareNoCase(dot + 1, extension) == 0;
}

bool HasWildcard(const char* name, const WideChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) {
    static const WideChar wild[] = {'*', '?', 0};
    return WideFindAny(wideName, wild) != nullptr;
  }
  return name != nullptr && strpbrk(name, "*?") != nullptr;
}

void AppendSeparator(char* path) {
  const size_t length = strlen(path);
  if (length == 0 || path[length - 1] == '\\') return;
  path[length] = '\\';
  path[length + 1] = 0;
}

void DirPart(const char* path, char* dest) {
  size_t length = size_t(NamePart(path) - path);
  if (length > PATH_MAX_CHARS) length = PATH_MAX_CHARS;
  memcpy(dest, path, length);
  dest[length] = 0;
}

bool StartsWithDrive(const char* path) {
  const unsigned char c = ToUpperAscii(static_cast<unsigned char>(path[0]));
  return c >= 'A' && c <= 'Z' && IsDriveSep(path[1]);
}

void CutNamePart(char* path) {
  size_t cut = size_t(NamePart(path) - path);
  // The separator before the name goes too, except the root's: \name keeps
  // "\" and C:\name keeps "C:\".
  if (cut >= 2 && !(StartsWithDrive(path) && cut < 4)) cut--;
  path[cut] = 0;
}

// A '\' followed by ".." and another '\' at s.
static bool IsParentStep(const char* s) {
  return s[0] == '\\' && s[1] == '.' && s[2] == '.' && s[3] == '\\';
}

const char* SafeRelativePath(const char* source, char* dest) {
  const char* start = source;
  for (const char* s = source; *s != 0; s++)
    if (IsParentStep(s)) start = s + 4;

  for (;;) {
    const char* p = start;
    if (p[0] != 0 && IsDriveSep(p[1])) p += 2;
    if (p[0] == '\\' && p[1] == '\\') {
      const char* server = strchr(p + 2, '\\');
      const char* share = server != nullptr ? strchr(server + 1, '\\') : nullptr;
      if (share != nullptr) p = share + 1;
    }
    for (const char* q = p; *q == '\\' || *q == '.'; q++)
      if (*q == '\\') p = q + 1;
    if (p == start) break;
    start = p;
  }

  // A name that is ".." or ends in a ".." component refers to a parent as
  // surely as "..\" does: nothing of it is kept. (Its creation would touch
  // the directory above, if only its attributes and time.)
  const size_t length = strlen(start);
  if (length >= 2 && start[length - 1] == '.' && start[length - 2] == '.' &&
      (length == 2 || start[length - 3] == '\\'))
    start += length;

  if (dest != nullptr) {
    char scratch[PATH_BUFFER];
    CopyText(scratch, start, sizeof(scratch));
    strcpy(dest, scratch);
  }
  return start;
}

bool IsNothingPath(const char* path) {
  return path[0] == 0 || strcmp(path, ".") == 0;
}

bool IsNameValid(const char* name) {
  if (name[0] == 0) return false;
  if (name[1] != 0 && strchr(name + 2, ':') != nullptr) return false;
  return strpbrk(name, "?*<>|") == nullptr;
}

void MakeNameValid(char* name) {
  for (size_t i = 0; name[i] != 0; i++) {
    const char c = name[i];
    // Bytes 0x80-0xFF are negative as signed 8-bit values and go as well.
    if (strchr("?*<>|\"", c) != nullptr || static_cast<signed char>(c) <= 0x1F || c == '=' ||
        (c == ':' && i >= 2))
      name[i] = '_';
  }
}

unsigned VersionSuffix(char* name, WideChar* wideName, bool strip) {
  unsigned version = 0;
  char* semi = strrchr(name, ';');
  if (semi != nullptr) {
    for (const char* d = semi + 1; *d >= '0' && *d <= '9'; d++) version = version * 10 + (*d - '0');
    if (strip) *semi = 0;
  }
  if (wideName != nullptr) {
    WideChar* wideSemi = const_cast<WideChar*>(WideFindLastChar(wideName, ';'));
    if (wideSemi != nullptr) {
      if (version == 0) version = WideToInt(wideSemi + 1);
      if (strip) *wideSemi = 0;
    }
  }
  return version;
}
