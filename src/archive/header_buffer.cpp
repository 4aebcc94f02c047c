// HeaderBuffer: fetching and handing out the bytes of one block header.
#include "archive/header_buffer.h"

#include <string.h>

#include "crypto/crc32.h"
#include "platform/file.h"

void HeaderBuffer::Fetch(int n) {
  if (n <= 0) return;
  if (Cipher == nullptr) {
    const int at = Used;
    Bytes.Grow(n);
    memset(Bytes.Items + at, 0, size_t(n));
    const int got = Source->Read(Bytes.Items + at, n);
    if (got > 0) Used += got;
    // Bytes beyond what arrived stay counted in Bytes but not in Used.
    Bytes.Resize(Used);
    return;
  }
  // Decrypted padding from an earlier fetch is used up before the file is read again.
  const int ready = Bytes.Count - Used;
  if (n <= ready) {
    Used += n;
    return;
  }
  // Rounds the shortfall up to whole cipher blocks. Fetching 7 bytes reads 16 and leaves 9 ready;
  // 25 more then need only another 16.
  const int k = (n - ready + 15) & ~15;
  const int at = Bytes.Count;
  Bytes.Grow(k);
  memset(Bytes.Items + at, 0, size_t(k));
  const int got = Source->Read(Bytes.Items + at, k);
  Cipher->DecryptInPlace(Bytes.Items + at, size_t(k));
  if (got > 0) Used += n;
}

uint8_t HeaderBuffer::GetByte() {
  const uint8_t value = Cursor < Used ? Bytes.Items[Cursor] : 0;
  // The cursor moves even past the end, so later fields keep their offsets.
  Cursor++;
  return value;
}

uint16_t HeaderBuffer::Get16() {
  // Separate statements fix the order of the two reads; within one expression it would be
  // unspecified.
  const uint16_t lo = GetByte();
  const uint16_t hi = GetByte();
  return uint16_t(lo | hi << 8);
}

uint32_t HeaderBuffer::Get32() {
  const uint32_t lo = Get16();
  const uint32_t hi = Get16();
  return lo | hi << 16;
}

void HeaderBuffer::GetBytes(void* dest, int n) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  if (n <= 0) return;
  int inside = Used - Cursor;
  // Earlier reads may have carried the cursor beyond Used; then the whole destination is zeroed.
  if (inside < 0) inside = 0;
  if (inside > n) inside = n;
  if (inside > 0) memcpy(out, Bytes.Items + Cursor, size_t(inside));
  if (inside < n) memset(out + inside, 0, size_t(n - inside));
  Cursor += n;
}

void HeaderBuffer::SkipBytes(int n) {
  if (n > 0) Cursor += n;
}

uint32_t HeaderBuffer::Checksum(bool stopAtCursor) const {
  if (Used <= 2) return 0xFFFFFFFF;
  int limit = stopAtCursor ? Cursor : Used;
  if (limit > Used) limit = Used;
  if (limit <= 2) return 0xFFFFFFFF;
  // The first two bytes hold the stored checksum itself, so they stay out. Callers complement the
  // result and keep its low 16 bits.
  return Crc32Update(0xFFFFFFFF, Bytes.Items + 2, size_t(limit - 2));
}
