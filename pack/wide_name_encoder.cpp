// The wide-name encoder and the UTF-8 reader that feeds it.
//
// The encoder works in one pass: at every output position it measures the
// runs the narrow name offers there and emits either one run or one unit.
// Operations are collected per group of four, because a group's flag byte
// precedes its operands.
#include "pack/wide_name_encoder.h"

#include <stddef.h>

namespace pack {

namespace {

// A run is stored as its length minus 2 in seven bits, so 129 units is the longest; a longer match
// goes on in a further operation.
enum { RUN_MAX = 0x7F + 2, WIDE_NAME_MAX = 1023 };

class GroupWriter {
 public:
  explicit GroupWriter(std::string& out) : Out(out) {}
  ~GroupWriter() { Flush(); }

  void Op(unsigned code, const char* operands, size_t count) {
    if (Codes == 4) Flush();
    Flags |= code << (6 - 2 * Codes);
    ++Codes;
    Operands.append(operands, count);
  }

 private:
  void Flush() {
    if (Codes == 0) return;
    Out.push_back(static_cast<char>(Flags));
    Out += Operands;
    Operands.clear();
    Flags = 0;
    Codes = 0;
  }

  std::string& Out;
  std::string Operands;
  unsigned Flags = 0;
  unsigned Codes = 0;
};

uint8_t MostFrequentHighByte(const std::u16string& wide) {
  unsigned counts[256] = {};
  for (const char16_t unit : wide) ++counts[unit >> 8];
  unsigned best = 0;
  unsigned bestCount = 0;
  // High byte 0 is left out because code 0 already covers such units. A tie keeps the lower value,
  // and a name with no unit above 0xFF yields 0.
  for (unsigned hi = 1; hi < 256; ++hi) {
    if (counts[hi] > bestCount) {
      best = hi;
      bestCount = counts[hi];
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

std::string EncodeWideName(const std::string& narrow, const std::u16string& wideIn) {
  if (wideIn.empty()) return std::string();
  const std::u16string wide = wideIn.substr(0, WIDE_NAME_MAX);
  const uint8_t high = MostFrequentHighByte(wide);
  std::string out(1, static_cast<char>(high));
  {
    GroupWriter groups(out);
    size_t p = 0;
    while (p < wide.size()) {
      // Run without correction: each narrow byte widened as signed 8 bits.
      size_t plain = 0;
      // Sign extension decides what matches: narrow 0x41 stands for unit 0x0041, but narrow 0xE9
      // only for 0xFFE9.
      while (plain < RUN_MAX && p + plain < wide.size() && p + plain < narrow.size() &&
             wide[p + plain] == static_cast<char16_t>(
                                    static_cast<int16_t>(static_cast<int8_t>(narrow[p + plain])))) {
        ++plain;
      }
      // Run with correction: high * 256 + (narrow byte + c).
      size_t corrected = 0;
      uint8_t c = 0;
      if (p < narrow.size() && (wide[p] >> 8) == high) {
        // The first unit fixes c modulo 256 for the whole run. With high 0x04, unit 0x0430 over
        // narrow 0xE0 gives c = 0x50, and a following 0xE1 then matches 0x0431.
        c = static_cast<uint8_t>((wide[p] & 0xFF) - static_cast<uint8_t>(narrow[p]));
        while (corrected < RUN_MAX && p + corrected < wide.size() &&
               p + corrected < narrow.size() &&
               wide[p + corrected] ==
                   ((high << 8) |
                    static_cast<uint8_t>(static_cast<uint8_t>(narrow[p + corrected]) + c))) {
          ++corrected;
        }
      }
      // The correction costs an extra operand byte, so on equal lengths the plain run wins.
      if (corrected >= 3 && corrected > plain) {
        const char ops[2] = {static_cast<char>(0x80 | (corrected - 2)), static_cast<char>(c)};
        groups.Op(3, ops, 2);
        p += corrected;
      } else if (plain >= 2) {
        const char op = static_cast<char>(plain - 2);
        groups.Op(3, &op, 1);
        p += plain;
      } else {
        const char16_t unit = wide[p];
        const char lo = static_cast<char>(unit & 0xFF);
        const unsigned hi = unit >> 8;
        if (hi == 0) {
          groups.Op(0, &lo, 1);
        } else if (hi == high) {
          groups.Op(1, &lo, 1);
        } else {
          const char ops[2] = {lo, static_cast<char>(hi)};
          groups.Op(2, ops, 2);
        }
        ++p;
      }
    }
  }
  return out;
}

bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    uint32_t cp;
    size_t extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (in.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t cont = static_cast<uint8_t>(in[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cont & 0x3F);
    }
    static const uint32_t UTF8_MINIMUM[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < UTF8_MINIMUM[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

bool IsPlainAscii(const std::string& text) {
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    if (static_cast<uint8_t>(ch) >= 0x80) return false;
  }
  return true;
}

}  // namespace pack
