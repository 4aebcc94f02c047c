// BitReader allocation.
#include "decode/bit_reader.h"

#include <stdlib.h>

#include "base/error_state.h"

BitReader::BitReader() {
  Buffer = static_cast<uint8_t*>(calloc(1, BR_BUFFER_SIZE + BR_SPARE_BYTES));
  if (Buffer == nullptr) ErrState.OutOfMemory();
}

BitReader::~BitReader() {
  free(Buffer);
}
