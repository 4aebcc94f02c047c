// Encoding of an entry's wide (16-bit) name against its narrow name.
//
// An entry with EF_UNICODE stores in its name field the narrow name, one 0x00
// byte, and this encoding. The first byte is a "high byte"; then come groups
// of a flag byte and the operands of up to four operations, whose 2-bit codes
// are taken from the flag byte's top bits down:
//
//   0  b         unit b
//   1  b         unit high * 256 + b
//   2  lo hi     unit hi * 256 + lo
//   3  L [c]     a run of (L & 0x7F) + 2 units copied from the narrow name at
//                the same positions: with L & 0x80, high * 256 + (byte + c);
//                without it, the byte widened as a signed 8-bit value
//
// The encoder is the inverse of the reader's decoder. It picks as high byte
// the most frequent non-zero high half of the name's units, and at each
// position takes the longest run the narrow bytes allow (a run without
// correction pays from 2 units, one with correction from 3), otherwise the
// shortest single-unit form. Unused codes of a last group are left 0: the
// decoder stops when the encoded bytes end, so they produce nothing.
//
// Names longer than 1023 units are cut there, as the reader keeps no more.
#pragma once

#include <stdint.h>

#include <string>

namespace pack {

// The encoded bytes that follow the 0x00 after the narrow name. `narrow` is
// the narrow name exactly as stored in the field. An empty wide name gives an
// empty string (the entry then carries no wide twin).
std::string EncodeWideName(const std::string& narrow, const std::u16string& wide);

// UTF-8 to UTF-16. False for malformed input (invalid bytes, overlong forms,
// surrogates, values above U+10FFFF); `out` is then undefined.
bool Utf8ToUtf16(const std::string& in, std::u16string& out);

// True when every byte is below 0x80.
bool IsPlainAscii(const std::string& text);

}  // namespace pack
