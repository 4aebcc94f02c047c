// Fuzz target: arbitrary names through AdvanceVolumeName.
//
// Byte 0 picks the scheme (bit 0: old numbering) and how many steps to take
// (bits 1-3, plus one); the rest, up to the first zero and at most 1023
// bytes, is the name. The buffer is exactly the module's size on the heap, so
// a write past it is caught. Every step either leaves the name as it was
// (false) or gives a name that still fits, with the directory part (up to
// the last '\') untouched.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "platform/volume_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool old = (data[0] & 1) != 0;
  const int steps = 1 + ((data[0] >> 1) & 7);
  size_t length = 0;
  while (1 + length < size && length < VOLUME_NAME_BUFFER - 1 && data[1 + length] != 0) length++;

  std::unique_ptr<char[]> name(new char[VOLUME_NAME_BUFFER]);
  memcpy(name.get(), data + 1, length);
  name[length] = 0;
  std::unique_ptr<char[]> before(new char[VOLUME_NAME_BUFFER]);
  for (int i = 0; i < steps; i++) {
    memcpy(before.get(), name.get(), VOLUME_NAME_BUFFER);
    const char* sep = strrchr(before.get(), '\\');
    const size_t dirLength = sep != nullptr ? size_t(sep - before.get()) + 1 : 0;
    const bool advanced = AdvanceVolumeName(name.get(), old);
    const size_t now = strnlen(name.get(), VOLUME_NAME_BUFFER);
    if (now >= VOLUME_NAME_BUFFER) abort();
    if (!advanced && strcmp(name.get(), before.get()) != 0) abort();
    if (advanced && memcmp(name.get(), before.get(), dirLength) != 0) abort();
    if (!advanced) break;
  }
  return 0;
}
