// Fuzz target: entry names through the path and name functions.
//
// Byte 0 chooses the wildcard mode and where the input splits; the rest is a
// name (up to the first zero, at most 1023 bytes) and a second string that
// serves as the wildcard mask and as the encoded part of a wide name. Every
// buffer is exactly the size the module gives it, on the heap, so a write
// past it is caught.
//
// Checked beyond memory safety:
// - SafeRelativePath gives a name that, in the system's form, neither starts
//   at the root nor contains a parent-directory component, and is a tail of
//   what it was given; a second pass leaves it unchanged;
// - MakeNameValid leaves a (non-empty) name that IsNameValid accepts and keeps
//   its length;
// - the wide-name decoder stays inside its output and always terminates it;
//   its UTF-8 form (WideToUtf8, into the entry header's buffer) is
//   well-formed UTF-8 and fits;
// - the console form of a name (ShownName) holds no control byte and no
//   '\', fills its columns and keeps every other byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "archive/blocks.h"
#include "archive/name_decoder.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/shown_name.h"
#include "platform/strings.h"
#include "platform/wildcards.h"

namespace {

bool HasParentComponent(const char* systemName) {
  const char* start = systemName;
  while (true) {
    const char* end = strchr(start, '/');
    const size_t length = end != nullptr ? size_t(end - start) : strlen(start);
    if (length == 2 && start[0] == '.' && start[1] == '.') return true;
    if (end == nullptr) return false;
    start = end + 1;
  }
}

void CheckSafePath(const char* name) {
  std::unique_ptr<char[]> dest(new char[PATH_BUFFER]);
  const char* tail = SafeRelativePath(name, dest.get());
  if (tail < name || tail > name + strlen(name)) abort();
  if (strcmp(tail, dest.get()) != 0) abort();
  std::unique_ptr<char[]> sys(new char[PATH_BUFFER]);
  ToSystemName(dest.get(), sys.get());
  if (sys[0] == '/') abort();
  if (HasParentComponent(sys.get())) abort();
  if (StartsWithDrive(dest.get())) abort();
  std::unique_ptr<char[]> again(new char[PATH_BUFFER]);
  SafeRelativePath(dest.get(), again.get());
  if (strcmp(again.get(), dest.get()) != 0) abort();
  IsNothingPath(dest.get());
}

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF, no character cut at the end.
bool IsUtf8(const unsigned char* s) {
  while (*s != 0) {
    const unsigned lead = *s;
    size_t n = lead < 0x80                    ? 1
               : lead >= 0xC2 && lead <= 0xDF ? 2
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                              : 0;
    if (n == 0) return false;
    uint32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
      if ((s[i] & 0xC0) != 0x80) return false;
      c = c << 6 | (s[i] & 0x3Fu);
    }
    const uint32_t least = n == 1 ? 0 : n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    s += n;
  }
  return true;
}

void CheckShownName(const char* name, int columns) {
  const ShownName shown(name, columns);
  const char* text = shown.Text();
  const size_t length = strlen(text);
  if (length >= SHOWN_NAME_BUFFER) abort();
  // Names are at most 1023 bytes: one always fits whole, then its padding.
  // Each byte of the name is there or replaced; a UTF-8 C1 control (two
  // bytes) becomes one '?'.
  size_t at = 0;
  for (const unsigned char* in = reinterpret_cast<const unsigned char*>(name); *in != 0; in++) {
    if (at >= length) abort();
    const unsigned char c = static_cast<unsigned char>(text[at++]);
    if (in[0] == 0xC2 && in[1] >= 0x80 && in[1] <= 0x9F) {
      if (c != '?') abort();
      in++;
      continue;
    }
    if (c != (*in == '\\' ? '/' : *in < 0x20 || *in == 0x7F ? '?' : *in)) abort();
  }
  for (; at < length; at++)
    if (text[at] != ' ') abort();
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') abort();
    if (c == 0xC2 && i + 1 < length && (text[i + 1] & 0xE0) == 0x80) abort();
  }
  if (TextColumns(text) < size_t(columns)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = (data[0] & 1) ? WILD_PATHS : WILD_NAMEONLY;
  size_t length = 0;
  while (1 + length < size && length < PATH_MAX_CHARS && data[1 + length] != 0) length++;
  const uint8_t* rest = data + 1 + length;
  size_t restSize = size - 1 - length;
  if (restSize > 0) {
    rest++;
    restSize--;
  }

  std::unique_ptr<char[]> name(new char[PATH_BUFFER]);
  memcpy(name.get(), data + 1, length);
  name[length] = 0;

  // The header reader turns every '/' of an entry name into '\' before the
  // name reaches anything else; the path checks see names in that form.
  std::unique_ptr<char[]> entryName(new char[PATH_BUFFER]);
  memcpy(entryName.get(), name.get(), PATH_BUFFER);
  for (char* c = entryName.get(); *c != 0; c++)
    if (*c == '/') *c = '\\';
  CheckSafePath(entryName.get());

  std::unique_ptr<char[]> work(new char[PATH_BUFFER]);
  memcpy(work.get(), name.get(), PATH_BUFFER);
  MakeNameValid(work.get());
  if (strlen(work.get()) != length) abort();
  if (length > 0 && !IsNameValid(work.get())) abort();

  NamePart(name.get());
  ExtensionOf(name.get());
  HasExtension(name.get(), "vok");
  LastCharOf(name.get());
  HasWildcard(name.get(), nullptr);
  memcpy(work.get(), name.get(), PATH_BUFFER);
  DirPart(name.get(), work.get());
  memcpy(work.get(), name.get(), PATH_BUFFER);
  CutNamePart(work.get());
  if (strlen(work.get()) + 1 < PATH_BUFFER) AppendSeparator(work.get());

  memcpy(work.get(), name.get(), PATH_BUFFER);
  VersionSuffix(work.get(), nullptr, (data[0] & 2) != 0);

  size_t maskLength = 0;
  while (maskLength < restSize && maskLength < PATH_MAX_CHARS && rest[maskLength] != 0)
    maskLength++;
  std::unique_ptr<char[]> mask(new char[PATH_BUFFER]);
  memcpy(mask.get(), rest, maskLength);
  mask[maskLength] = 0;
  // Masks are the program's own ("*"), never the archive's, and the matcher
  // backtracks on every '*' (cost grows as the name length to the power of
  // the stars): two of them cover its paths at a bounded cost.
  int stars = 0;
  for (char* c = mask.get(); *c != 0; c++)
    if (*c == '*' && ++stars > 2) *c = '?';
  MatchMask(mask.get(), name.get(), mode);
  MatchWild(mask.get(), name.get());

  // The name field holds the name, its zero and the encoded wide form.
  std::unique_ptr<uint8_t[]> field(new uint8_t[length + 1]);
  memcpy(field.get(), name.get(), length + 1);
  std::unique_ptr<uint8_t[]> encoded(new uint8_t[restSize > 0 ? restSize : 1]);
  if (restSize > 0) memcpy(encoded.get(), rest, restSize);
  // Small outputs as well as the entry header's own size.
  const size_t units = (data[0] >> 2) == 63 ? size_t(ENTRY_NAME_BUFFER) : 1 + (data[0] >> 2) * 16;
  std::unique_ptr<WideChar[]> wide(new WideChar[units]);
  NameDecoder decoder;
  decoder.Decode(field.get(), length + 1, encoded.get(), restSize, wide.get(), units);
  size_t end = 0;
  while (end < units && wide[end] != 0) end++;
  if (end == units) abort();  // not terminated inside the output
  std::unique_ptr<char[]> utf8(new char[ENTRY_NAME_BUFFER]);
  const size_t bytes = WideToUtf8(wide.get(), utf8.get(), ENTRY_NAME_BUFFER);
  if (bytes >= ENTRY_NAME_BUFFER || strlen(utf8.get()) != bytes) abort();
  if (!IsUtf8(reinterpret_cast<const unsigned char*>(utf8.get()))) abort();

  CheckShownName(name.get(), 0);
  CheckShownName(entryName.get(), 56);
  CheckShownName(utf8.get(), data[0] & 0x3F);
  return 0;
}
