// NameDecoder: decoding the wide twin of an entry name.
#include "archive/name_decoder.h"

void NameDecoder::Decode(const uint8_t* reference, size_t referenceSize, const uint8_t* encoded,
                         size_t encodedSize, WideChar* out, size_t capacity) {
  if (capacity == 0) return;
  size_t in = 0;
  auto next = [&]() -> uint8_t { return in < encodedSize ? encoded[in++] : (in++, uint8_t(0)); };
  auto ref = [&](size_t pos) -> uint8_t { return pos < referenceSize ? reference[pos] : 0; };

  const uint8_t high = next();
  size_t pos = 0;
  while (in < encodedSize && pos < capacity) {
    if (FlagsLeft == 0) {
      FlagByte = next();
      FlagsLeft = 8;
    }
    switch (FlagByte >> 6) {
      case 0:
        out[pos++] = next();
        break;
      case 1:
        out[pos++] = WideChar(high << 8 | next());
        break;
      case 2: {
        const uint8_t lo = next();
        const uint8_t hi = next();
        out[pos++] = WideChar(hi << 8 | lo);
        break;
      }
      default: {
        const uint8_t length = next();
        size_t run = (length & 0x7F) + 2;
        if (length & 0x80) {
          const uint8_t correction = next();
          for (; run > 0 && pos < capacity; run--, pos++)
            out[pos] = WideChar(high << 8 | uint8_t(ref(pos) + correction));
        } else {
          for (; run > 0 && pos < capacity; run--, pos++)
            out[pos] = WideChar(int16_t(int8_t(ref(pos))));
        }
        break;
      }
    }
    FlagByte = uint8_t(FlagByte << 2);
    FlagsLeft -= 2;
  }
  out[pos >= capacity ? capacity - 1 : pos] = 0;
}
