// NameDecoder: the wide (16-bit) twin of an entry name, decoded from the
// compact form stored after the narrow name.
//
// Encoded form: a high byte, then groups of a flag byte and the operands of up
// to four operations, two flag bits each from the top:
//   0  b        unit b
//   1  b        unit high*256 + b
//   2  lo hi    unit hi*256 + lo
//   3  L [c]    a run of (L & 0x7F) + 2 units from the reference bytes at the
//               same positions: with L & 0x80, high*256 + (byte + c) mod 256;
//               without it, the byte sign-extended to 16 bits
// The reference bytes are the name field as read (narrow name, 0x00, encoded
// bytes) and one terminating 0. Operands past the encoded count and
// reference bytes past the field read as 0; nothing outside is touched.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/strings.h"

class NameDecoder {
 public:
  // reference: `referenceSize` bytes (name field plus its terminating 0);
  // encoded: `encodedSize` bytes; out: `capacity` units, always terminated.
  void Decode(const uint8_t* reference, size_t referenceSize, const uint8_t* encoded,
              size_t encodedSize, WideChar* out, size_t capacity);

  uint8_t FlagByte = 0;
  int FlagsLeft = 0;
};
