// AdvanceVolumeName: the next name of a volume set.
//
// The work is done on a scratch copy with room to spare and copied back only
// when the result fits the caller's buffer: the longest growth of one step is
// ".vok" appended to a name without extension plus one inserted digit, far
// below the slack, so the scratch itself can never overflow.
//
// Extension. A name without extension gets ".vok"; an empty extension, "exe"
// and "sfx" (any case) become "vok"; any other extension stays. This makes
// the program of a self-extracting set lead into the plain volumes.
//
// New numbering counts up the number inside the name part. The digit taken is
// the last one; but when another digit stands between the last run of digits
// and the '.' before it, and the name part's first '.' comes before that
// digit, the earlier digit is taken instead (so name.part1.vok counts the 1,
// while a run at the very end of a dotted part decides nothing by itself). A
// carry out of the run inserts a '1' in front of it: part9 becomes part10. A
// name part without any digit has its first character counted up.
//
// Old numbering counts the extension: a letter and two digits, the letter
// taking the carry (v99 -> w00, 999 -> A00); an extension that does not hold
// two digits after its first letter becomes that letter followed by "00".
#include "platform/volume_name.h"

#include <string.h>

#include "platform/paths.h"
#include "platform/strings.h"

namespace {

// Room beyond the caller's buffer for a result that turns out not to fit.
enum { SCRATCH_SLACK = 16 };

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Makes the extension what the set's later volumes carry; returns its '.'.
char* NormaliseExtension(char* name) {
  char* ext = ExtensionOf(name);
  if (ext == nullptr) {
    ext = name + strlen(name);
    strcpy(ext, ".vok");
    return ext;
  }
  if (ext[1] == 0 || CompareNoCase(ext + 1, "exe") == 0 || CompareNoCase(ext + 1, "sfx") == 0)
    strcpy(ext + 1, "vok");
  return ext;
}

bool CountNewNumber(char* name) {
  char* const first = NamePart(name);
  char* const end = name + strlen(name);
  char* digit = nullptr;
  for (char* p = end; p > first; p--) {
    if (IsDigit(p[-1])) {
      digit = p - 1;
      break;
    }
  }
  if (digit == nullptr) {
    // No digit at all: the first character of the name part counts.
    if (*first == 0 || static_cast<unsigned char>(*first) == 0xFF) return false;
    (*first)++;
    return true;
  }

  char* runStart = digit;
  while (runStart > first && IsDigit(runStart[-1])) runStart--;
  const char* const firstDot = strchr(first, '.');
  for (char* q = runStart - 1; q >= first && *q != '.'; q--) {
    if (IsDigit(*q)) {
      if (firstDot != nullptr && firstDot < q) digit = q;
      break;
    }
  }

  for (;;) {
    if (*digit != '9') {
      (*digit)++;
      return true;
    }
    *digit = '0';
    if (digit > first && IsDigit(digit[-1])) {
      digit--;
      continue;
    }
    // The carry leaves the run: a new leading digit.
    memmove(digit + 1, digit, strlen(digit) + 1);
    *digit = '1';
    return true;
  }
}

bool CountOldNumber(char* ext) {
  if (!IsDigit(ext[2]) || !IsDigit(ext[3])) {
    // ext[1] is a character: an empty extension became "vok" above.
    ext[2] = '0';
    ext[3] = '0';
    ext[4] = 0;
    return true;
  }
  for (char* c = ext + 3;; c--) {
    if (c == ext + 1) {
      if (*c == '9') {
        *c = 'A';
      } else {
        // A letter past 0xFF would end the name at the dot.
        if (static_cast<unsigned char>(*c) == 0xFF) return false;
        (*c)++;
      }
      return true;
    }
    if (*c != '9') {
      (*c)++;
      return true;
    }
    *c = '0';
  }
}

}  // namespace

bool AdvanceVolumeName(char* name, bool oldNumbering) {
  const size_t length = strnlen(name, VOLUME_NAME_BUFFER);
  if (length >= VOLUME_NAME_BUFFER) return false;
  char scratch[VOLUME_NAME_BUFFER + SCRATCH_SLACK];
  memcpy(scratch, name, length + 1);

  char* const ext = NormaliseExtension(scratch);
  const bool counted = oldNumbering ? CountOldNumber(ext) : CountNewNumber(scratch);
  if (!counted) return false;

  const size_t result = strlen(scratch);
  if (result >= VOLUME_NAME_BUFFER) return false;
  memcpy(name, scratch, result + 1);
  return true;
}
