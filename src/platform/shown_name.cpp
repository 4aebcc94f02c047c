// ShownName: see shown_name.h. The table of wide characters is taken from
// the Unicode character database (EastAsianWidth.txt, version 15.0: classes
// W and F), adjacent ranges joined.
#include "platform/shown_name.h"

#include <string.h>

namespace {

struct CodeRange {
  uint32_t First;
  uint32_t Last;
};

const CodeRange WIDE_RANGES[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x2E99},
    {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},   {0x2FF0, 0x2FFB},   {0x3000, 0x303E},
    {0x3041, 0x3096},   {0x3099, 0x30FF},   {0x3105, 0x312F},   {0x3131, 0x318E},
    {0x3190, 0x31E3},   {0x31F0, 0x321E},   {0x3220, 0x3247},   {0x3250, 0x4DBF},
    {0x4E00, 0xA48C},   {0xA490, 0xA4C6},   {0xA960, 0xA97C},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE52},   {0xFE54, 0xFE66},
    {0xFE68, 0xFE6B},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08},
    {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122},
    {0x1B132, 0x1B132}, {0x1B150, 0x1B152}, {0x1B155, 0x1B155}, {0x1B164, 0x1B167},
    {0x1B170, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248},
    {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335},
    {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7},
    {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD}, {0x1FABF, 0x1FAC5},
    {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8}, {0x1FAF0, 0x1FAF8}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Length of the well-formed UTF-8 character at s and its code point, or 0
// when s does not start one (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, a cut sequence).
size_t DecodeUtf8(const unsigned char* s, uint32_t* codePoint) {
  const unsigned lead = s[0];
  size_t n;
  uint32_t c;
  uint32_t least;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; i++) {
    // A terminator is no continuation byte, so the scan never passes it.
    if ((s[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (s[i] & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *codePoint = c;
  return n;
}

}  // namespace

int CharColumns(uint32_t codePoint) {
  size_t low = 0;
  size_t high = sizeof WIDE_RANGES / sizeof WIDE_RANGES[0];
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (codePoint < WIDE_RANGES[mid].First)
      high = mid;
    else if (codePoint > WIDE_RANGES[mid].Last)
      low = mid + 1;
    else
      return 2;
  }
  return 1;
}

size_t TextColumns(const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t columns = 0;
  while (*s != 0) {
    uint32_t c = 0;
    const size_t n = DecodeUtf8(s, &c);
    columns += n == 0 ? 1 : size_t(CharColumns(c));
    s += n == 0 ? 1 : n;
  }
  return columns;
}

ShownName::ShownName(const char* name, int columns) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  if (columns < 0) columns = 0;
  if (columns > SHOWN_NAME_PAD_MAX) columns = SHOWN_NAME_PAD_MAX;
  // Room for the padding and the terminator stays free in every case.
  const size_t room = sizeof Text_ - 1 - size_t(columns);
  size_t used = 0;
  size_t shown = 0;
  while (*s != 0) {
    uint32_t c = 0;
    size_t n = DecodeUtf8(s, &c);
    const int width = n == 0 ? 1 : CharColumns(c);
    if (n == 0) n = 1;
    if (used + n > room) break;
    if (n == 2 && c >= 0x80 && c <= 0x9F) {
      // A C1 control character written in UTF-8 (U+009B acts as ESC '['
      // on some terminals): one '?' for the character.
      Text_[used++] = '?';
    } else {
      for (size_t i = 0; i < n; i++) {
        const unsigned char b = s[i];
        Text_[used + i] = b == '\\' ? '/' : b < 0x20 || b == 0x7F ? '?' : char(b);
      }
      used += n;
    }
    shown += size_t(width);
    s += n;
  }
  while (shown < size_t(columns)) {
    Text_[used++] = ' ';
    shown++;
  }
  Text_[used] = 0;
}
