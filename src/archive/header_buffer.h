// HeaderBuffer: the bytes of one block header, fetched from the archive and
// handed out field by field.
//
// `Used` bytes of the header are available; `Cursor` is the next field. With
// a cipher the bytes arrive in whole 16-byte blocks and are decrypted in
// place, so `Bytes.Count` may run ahead of `Used` by the padding. Bytes that a
// short read did not deliver are zero, and a field asked for beyond `Used`
// reads as zero: the reader never takes anything outside the bytes it holds,
// whatever the header claims.
#pragma once

#include <stdint.h>

#include "crypto/data_cipher.h"
#include "platform/dyn_array.h"

class File;

class HeaderBuffer {
 public:
  explicit HeaderBuffer(File* source) : Source(source) {}

  // Makes n more header bytes available.
  void Fetch(int n);
  uint8_t GetByte();
  uint16_t Get16();
  uint32_t Get32();
  void GetBytes(void* dest, int n);
  // Moves the cursor forward without copying.
  void SkipBytes(int n);
  // The CRC-32 register (not complemented) over the bytes from offset 2 up to
  // the cursor (stopAtCursor) or up to Used; 0xFFFFFFFF for 2 bytes or fewer.
  uint32_t Checksum(bool stopAtCursor) const;

  DynArray<uint8_t> Bytes;
  File* Source;
  int Used = 0;
  int Cursor = 0;
  DataCipher* Cipher = nullptr;
};
