// Characters and strings: ASCII case rules, line ends, and 16-bit ("wide")
// strings.
//
// Narrow strings are zero-terminated bytes; wide strings are zero-terminated
// arrays of unsigned 16-bit units. Case conversion touches 'a'-'z' and 'A'-'Z'
// only: bytes 0x80 to 0xFF are never converted.
//
// The conversions copy at most `max` units: the terminating zero is copied
// when it is reached within `max`, and nothing is added when `max` runs out
// first (the caller terminates then).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint16_t WideChar;

inline unsigned char ToUpperAscii(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
inline unsigned char ToLowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison (ASCII); the sign of an ordinary comparison of
// the upper-cased strings, bytes compared as unsigned.
int CompareNoCase(const char* a, const char* b);
// The same over at most n characters.
int CompareNoCaseN(const char* a, const char* b, size_t n);

// Removes every CR and LF at the end of s, in place; returns s.
char* StripLineEnd(char* s);

// Byte to unit by sign extension: 0x80-0xFF become 0xFF80-0xFFFF.
void WidenText(const char* src, WideChar* dst, size_t max);
// Unit to its low byte.
void NarrowText(const WideChar* src, char* dst, size_t max);
// Little-endian byte pairs to units, up to and including the first zero unit.
WideChar* WideFromBytes(const uint8_t* src, WideChar* dst, size_t max);
// Units to little-endian byte pairs, up to and including the first zero unit.
uint8_t* WideToBytes(const WideChar* src, uint8_t* dst, size_t max);

size_t WideLength(const WideChar* s);
WideChar* WideCopy(WideChar* dst, const WideChar* src);
// Copies up to and including the zero, at most n units.
WideChar* WideCopyN(WideChar* dst, const WideChar* src, size_t n);
WideChar* WideAppend(WideChar* dst, const WideChar* src);
const WideChar* WideFindChar(const WideChar* s, WideChar c);
const WideChar* WideFindLastChar(const WideChar* s, WideChar c);
const WideChar* WideFindAny(const WideChar* s, const WideChar* set);
// Value of the leading decimal digits; 0 when there are none. No sign.
unsigned WideToInt(const WideChar* s);
// s, or an empty wide string when s is null.
const WideChar* EmptyIfNullW(const WideChar* s);

// Copies at most size-1 bytes of src and always terminates (size > 0).
void CopyText(char* dst, const char* src, size_t size);

// UTF-16 to UTF-8, up to the first zero unit: a surrogate pair becomes one
// four-byte character, a surrogate without its partner U+FFFD. At most
// size-1 bytes are written, never part of a character, and the text is
// terminated (size > 0); returns the bytes written.
size_t WideToUtf8(const WideChar* src, char* dst, size_t size);
// Bytes WideToUtf8 needs for `units` units, terminator included.
inline size_t Utf8SizeFor(size_t units) {
  return units * 3 + 1;
}
