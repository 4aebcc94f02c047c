// Characters and strings. The case-insensitive comparisons work in place on
// the bytes (converted one at a time with ToUpperAscii), which gives the same
// results as upper-casing copies and comparing those, without a length limit.
#include "platform/strings.h"

#include <string.h>

int CompareNoCase(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    // Held as int, so the difference below can go negative and bytes above 0x7F sort last: 0xE9
    // against 'z' gives 233 - 90 = 143.
    const int cx = ToUpperAscii(*x);
    const int cy = ToUpperAscii(*y);
    if (cx != cy) return cx - cy;
    // Both characters are equal here, so one zero means both strings have ended. A shorter string
    // has already returned above, its zero differing from the other's character.
    if (cx == 0) return 0;
  }
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (; n > 0; n--, x++, y++) {
    const int cx = ToUpperAscii(*x);
    const int cy = ToUpperAscii(*y);
    if (cx != cy) return cx - cy;
    if (cx == 0) return 0;
  }
  // Reached when n runs out with no difference, and at once for n == 0, when neither string is
  // read.
  return 0;
}

char* StripLineEnd(char* s) {
  size_t length = strlen(s);
  while (length > 0 && (s[length - 1] == '\r' || s[length - 1] == '\n')) s[--length] = 0;
  return s;
}

void WidenText(const char* src, WideChar* dst, size_t max) {
  for (size_t i = 0; i < max; i++) {
    // Sign extension is part of the format: the key derivation widens
    // password bytes this way.
    dst[i] = static_cast<WideChar>(static_cast<int16_t>(static_cast<signed char>(src[i])));
    if (src[i] == 0) break;
  }
}

void NarrowText(const WideChar* src, char* dst, size_t max) {
  for (size_t i = 0; i < max; i++) {
    // The stop test below looks at the whole unit, not at this byte: 0x0100 stores a zero byte and
    // the copying goes on.
    dst[i] = static_cast<char>(src[i] & 0xFF);
    if (src[i] == 0) break;
  }
}

WideChar* WideFromBytes(const uint8_t* src, WideChar* dst, size_t max) {
  for (size_t i = 0; i < max; i++) {
    // max counts units, so up to 2 * max bytes of src are read. The bytes 0x34 0x12 give 0x1234.
    dst[i] = static_cast<WideChar>(src[2 * i] | (src[2 * i + 1] << 8));
    if (dst[i] == 0) break;
  }
  return dst;
}

uint8_t* WideToBytes(const WideChar* src, uint8_t* dst, size_t max) {
  for (size_t i = 0; i < max; i++) {
    // dst needs room for 2 * max bytes unless the zero unit comes sooner.
    dst[2 * i] = static_cast<uint8_t>(src[i] & 0xFF);
    dst[2 * i + 1] = static_cast<uint8_t>(src[i] >> 8);
    if (src[i] == 0) break;
  }
  return dst;
}

size_t WideLength(const WideChar* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

WideChar* WideCopy(WideChar* dst, const WideChar* src) {
  size_t i = 0;
  // The test follows the store, so the zero is copied too. There is no limit: dst must hold
  // WideLength(src) + 1 units.
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst;
}

WideChar* WideCopyN(WideChar* dst, const WideChar* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

WideChar* WideAppend(WideChar* dst, const WideChar* src) {
  // The copy starts on dst's own zero. src must not be dst: its terminator would be overwritten
  // before the copy reached it.
  WideCopy(dst + WideLength(dst), src);
  return dst;
}

const WideChar* WideFindChar(const WideChar* s, WideChar c) {
  // The loop ends before the zero is compared, so searching for 0 gives null, unlike strchr.
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

const WideChar* WideFindLastChar(const WideChar* s, WideChar c) {
  const WideChar* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  return found;
}

const WideChar* WideFindAny(const WideChar* s, const WideChar* set) {
  for (; *s != 0; s++)
    if (WideFindChar(set, *s) != nullptr) return s;
  return nullptr;
}

unsigned WideToInt(const WideChar* s) {
  unsigned value = 0;
  // Excess digits wrap modulo 2^32: "4294967296" gives 0.
  for (; *s >= '0' && *s <= '9'; s++) value = value * 10 + (*s - '0');
  return value;
}

const WideChar* EmptyIfNullW(const WideChar* s) {
  // Static, so the returned pointer stays valid after the call.
  static const WideChar empty[1] = {0};
  return s != nullptr ? s : empty;
}

void CopyText(char* dst, const char* src, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  // i + 1 keeps one byte for the zero: with size 4, "abcdef" stops at i = 3 and leaves "abc".
  for (; i + 1 < size && src[i] != 0; i++) dst[i] = src[i];
  dst[i] = 0;
}

size_t WideToUtf8(const WideChar* src, char* dst, size_t size) {
  size_t used = 0;
  for (size_t i = 0; src[i] != 0; i++) {
    uint32_t c = src[i];
    if (c >= 0xD800 && c <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00u);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    char bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = char(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = char(0xC0 | c >> 6);
      bytes[1] = char(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = char(0xE0 | c >> 12);
      bytes[1] = char(0x80 | (c >> 6 & 0x3F));
      bytes[2] = char(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = char(0xF0 | c >> 18);
      bytes[1] = char(0x80 | (c >> 12 & 0x3F));
      bytes[2] = char(0x80 | (c >> 6 & 0x3F));
      bytes[3] = char(0x80 | (c & 0x3F));
      n = 4;
    }
    if (used + n >= size) break;
    memcpy(dst + used, bytes, n);
    used += n;
  }
  dst[used] = 0;
  return used;
}
