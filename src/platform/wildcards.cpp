// Wildcard matching. MatchWild walks pattern and name left to right; a '*'
// tries every remaining position of the name (never the empty remainder when
// more pattern follows), with short cuts for the DOS forms "*.*", "*." and
// "*.EXT". The program's own mask is "*", so the backtracking never runs deep
// in practice; masks are the program's, never the archive's.
#include "platform/wildcards.h"

#include <string.h>

#include "platform/paths.h"
#include "platform/strings.h"

bool MatchWild(const char* pattern, const char* name) {
  const char* p = pattern;
  const char* n = name;
  for (;;) {
    const char pc = *p++;
    if (pc == 0) return *n == 0;
    if (pc == '?') {
      if (*n == 0) return false;
      n++;
      continue;
    }
    if (pc == '*') {
      if (*p == 0) return true;
      if (*p == '.') {
        if (p[1] == '*' && p[2] == 0) return true;
        const char* dot = strchr(n, '.');
        if (p[1] == 0) return dot == nullptr || dot[1] == 0;
        if (dot != nullptr) {
          n = dot;
          if (strpbrk(p, "*?") == nullptr && strchr(n + 1, '.') == nullptr)
            return CompareNoCase(p + 1, n + 1) == 0;
        }
      }
      for (; *n != 0; n++)
        if (MatchWild(p, n)) return true;
      return false;
    }
    if (*n != 0 && ToUpperAscii(pc) == ToUpperAscii(*n)) {
      n++;
      continue;
    }
    // "abc." and "abc.*" match the name "abc".
    if (pc == '.' && *n == 0) continue;
    return false;
  }
}

bool MatchMask(const char* mask, const char* name, int mode) {
  if (mode != WILD_NAMEONLY) {
    const size_t length = strlen(mask);
    if (CompareNoCaseN(mask, name, length) == 0) {
      const char next = name[length];
      if (next == '\\' || next == '/' || next == 0) return true;
    }
    char maskDir[PATH_BUFFER];
    char nameDir[PATH_BUFFER];
    DirPart(mask, maskDir);
    DirPart(name, nameDir);
    if (CompareNoCase(mask, nameDir) == 0) return true;
    if (mode == WILD_PATHS) {
      if (strpbrk(maskDir, "*?") != nullptr) return MatchWild(mask, name);
      if (strpbrk(mask, "*?") != nullptr) {
        if (CompareNoCaseN(maskDir, nameDir, strlen(maskDir)) != 0) return false;
      } else if (CompareNoCase(maskDir, nameDir) != 0) {
        return false;
      }
    }
  }
  const char* nameName = NamePart(name);
  if (CompareNoCaseN(nameName, "__vok_", 6) == 0) return false;
  return MatchWild(NamePart(mask), nameName);
}
