// The wide-name encoder: exact encodings where the choice of operation is
// the point, and round trips through a decoder written from the format's
// definition (including its signed widening and its reference positions).
#include <gtest/gtest.h>

#include <string>

#include "archive/name_decoder.h"
#include "pack/wide_name_encoder.h"

namespace {

using namespace pack;

// The reader's decoding: reference bytes are the narrow name, the 0x00, the
// encoded bytes and one more 0; missing operands read as 0.
std::u16string Decode(const std::string& narrow, const std::string& enc) {
  std::string ref = narrow;
  ref.push_back('\0');
  ref += enc;
  ref.push_back('\0');
  auto at = [&](size_t i) -> uint8_t { return i < enc.size() ? static_cast<uint8_t>(enc[i]) : 0; };
  auto refAt = [&](size_t i) -> uint8_t {
    return i < ref.size() ? static_cast<uint8_t>(ref[i]) : 0;
  };
  std::u16string out;
  if (enc.empty()) return out;
  const unsigned high = at(0);
  size_t pos = 1;
  unsigned flags = 0, left = 0;
  while (pos < enc.size() && out.size() < 1023) {
    if (left == 0) {
      flags = at(pos++);
      left = 8;
    }
    switch (flags >> 6) {
      case 0:
        out.push_back(at(pos++));
        break;
      case 1:
        out.push_back(static_cast<char16_t>(high * 256 + at(pos++)));
        break;
      case 2:
        out.push_back(static_cast<char16_t>(at(pos) + at(pos + 1) * 256));
        pos += 2;
        break;
      default: {
        const unsigned l = at(pos++);
        if (l & 0x80) {
          const unsigned c = at(pos++);
          for (unsigned n = (l & 0x7F) + 2; n > 0 && out.size() < 1023; --n) {
            out.push_back(static_cast<char16_t>(high * 256 + ((refAt(out.size()) + c) & 0xFF)));
          }
        } else {
          for (unsigned n = l + 2; n > 0 && out.size() < 1023; --n) {
            out.push_back(static_cast<char16_t>(static_cast<int8_t>(refAt(out.size()))));
          }
        }
      }
    }
    flags = (flags << 2) & 0xFF;
    left -= 2;
  }
  return out;
}

struct EncodeCase {
  const char* label;
  std::string narrow;
  std::u16string wide;
  std::string encoded;
};

TEST(WriterWideName, ExactEncodings) {
  const EncodeCase cases[] = {
      {"a run of three ASCII units", "abc", u"abc", std::string("\x00\xC0\x01", 3)},
      {"a single unit is a code 0, not a run", "a", u"a",
       std::string("\x00\x00"
                   "a",
                   3)},
      {"high byte shared: code 1", "??", u"\u0410\u0411",
       // high 0x04; a corrected run needs three units, so two code-1 units
       std::string("\x04\x50\x10\x11", 4)},
      {"corrected run from the narrow bytes", "ABC", u"\u0461\u0462\u0463",
       std::string("\x04\xC0\x81\x20", 4)},
      {"a second high byte: code 2", "???", u"\u0410\u0411\u2603",
       std::string("\x04\x58\x10\x11\x03\x26", 6)},
      {"empty wide name encodes to nothing", "x", u"", std::string()},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EncodeWideName(c.narrow, c.wide), c.encoded);
  }
}

TEST(WriterWideName, RoundTripsThroughTheDecoder) {
  struct Name {
    const char* utf8;
  };
  const Name names[] = {
      {"plain\\ascii\\path.txt"},
      {"r\xC3\xA9sum\xC3\xA9.txt"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // Cyrillic: one high byte
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\\\xE6\x96\x87\xE6\x9B\xB8"},
      {"mix \xE2\x98\x83 snow\\\xF0\x9F\x98\x80 face"},  // a surrogate pair
      {"a"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.utf8);
    std::u16string wide;
    ASSERT_TRUE(Utf8ToUtf16(n.utf8, wide));
    const std::string enc = EncodeWideName(n.utf8, wide);
    EXPECT_EQ(Decode(n.utf8, enc), wide);
  }
}

// The module's decoder, given the name field exactly as the header reader
// hands it over.
std::u16string ModuleDecode(const std::string& narrow, const std::string& enc) {
  std::string field = narrow + std::string(1, '\0') + enc;
  field.push_back('\0');
  WideChar out[1024];
  NameDecoder decoder;
  decoder.Decode(reinterpret_cast<const uint8_t*>(field.data()), field.size(),
                 reinterpret_cast<const uint8_t*>(enc.data()), enc.size(), out, 1024);
  std::u16string result;
  for (size_t i = 0; i < 1024 && out[i] != 0; ++i) result.push_back(out[i]);
  return result;
}

TEST(WriterWideName, ModuleDecoderAgreesWithTheEncoder) {
  const char* const names[] = {
      "plain\\path",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\\\xD0\xB4\xD0\xB0",
      "d\xC3\xA9j\xC3\xA0 vu\\\xE2\x82\xAC 5.txt",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xF0\x9F\x98\x80",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::u16string wide;
    ASSERT_TRUE(Utf8ToUtf16(name, wide));
    EXPECT_EQ(ModuleDecode(name, EncodeWideName(name, wide)), wide);
  }
  // Corrected runs against arbitrary narrow bytes, where the positions align.
  const std::string narrow = "ABCDEFGH";
  const std::u16string wide = u"\u0441\u0442\u0443\u0444\u0445\u0446\u0447\u0448";
  EXPECT_EQ(ModuleDecode(narrow, EncodeWideName(narrow, wide)), wide);
}

TEST(WriterWideName, RunsAgainstBytesAboveSeventyFAreSignedOrCorrected) {
  // A narrow byte 0xE9 widens to 0xFFE9 in a plain run: the encoder must
  // not use a plain run for U+00E9 against 0xE9, but may for U+FFE9.
  const std::string narrow = "\xE9\xE9\xE9";
  for (const std::u16string& wide :
       {std::u16string(u"\u00E9\u00E9\u00E9"), std::u16string(u"\uFFE9\uFFE9\uFFE9")}) {
    const std::string enc = EncodeWideName(narrow, wide);
    EXPECT_EQ(Decode(narrow, enc), wide);
  }
}

TEST(WriterWideName, LongRunsSplitAtTheMaximumAndNamesStopAt1023Units) {
  const std::string narrow(1500, 'q');
  const std::u16string wide(1500, u'q');
  const std::string enc = EncodeWideName(narrow, wide);
  EXPECT_EQ(Decode(narrow, enc), std::u16string(1023, u'q'));
  // 1023 units in runs of at most 129: eight runs, one byte each, two flag bytes.
  EXPECT_EQ(enc.size(), 1u + 2u + 8u);
}

struct Utf8Case {
  const char* label;
  std::string in;
  bool ok;
  std::u16string out;
};

TEST(WriterWideName, Utf8ToUtf16Table) {
  const Utf8Case cases[] = {
      {"ascii", "ab", true, u"ab"},
      {"two bytes", "\xC3\xA9", true, u"\u00E9"},
      {"three bytes", "\xE2\x98\x83", true, u"\u2603"},
      {"four bytes", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"overlong", "\xC0\xAF", false, u""},
      {"surrogate", "\xED\xA0\x80", false, u""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, u""},
      {"truncated", "\xE2\x98", false, u""},
      {"stray continuation", "\x80", false, u""},
      {"bad continuation", "\xC3(", false, u""},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::u16string out;
    EXPECT_EQ(Utf8ToUtf16(c.in, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
  EXPECT_TRUE(IsPlainAscii("abc~"));
  EXPECT_FALSE(IsPlainAscii("ab\xC3\xA9"));
}

}  // namespace
