// ASCII case rules, case-insensitive comparison, line ends and the 16-bit
// string conversions and primitives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/strings.h"

namespace {

// Compares the 8-bit and 16-bit string helpers with results written out in tables or worked out in
// the test. W widens each byte without sign extension and adds the zero that ends a wide string;
// Sign reduces a comparison result to its order, so the tables don't depend on its size. Output
// buffers for the bounded copies are filled beforehand with a marker such as 7 or 9, and a write
// past the permitted end shows as a lost marker. The tests share no state and can run in any
// order.
std::vector<WideChar> W(const char* s) {
  std::vector<WideChar> w;
  for (; *s; s++) w.push_back(static_cast<unsigned char>(*s));
  w.push_back(0);
  return w;
}

// Each comparison gives 0 or 1, so v = -32 becomes 0 - 1 = -1.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(Strings, CaseConversionTouchesOnlyAsciiLetters) {
  for (int c = 0; c < 256; c++) {
    const unsigned char b = static_cast<unsigned char>(c);
    const unsigned char up = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : b;
    const unsigned char low = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : b;
    EXPECT_EQ(ToUpperAscii(b), up) << c;
    EXPECT_EQ(ToLowerAscii(b), low) << c;
  }
}

struct CompareCase {
  const char* A;
  const char* B;
  int Sign;
};

TEST(Strings, CompareNoCase) {
  const CompareCase cases[] = {
      {"", "", 0},      {"abc", "ABC", 0},   {"SETUP.vok", "setup.VOK", 0},
      {"a", "b", -1},   {"B", "a", 1},       {"ab", "abc", -1},
      {"abc", "ab", 1}, {"\xe4", "\xc4", 1},  // no case rules above 0x7F
      {"\xe4", "a", 1}, {"_", "a", 1},        // compared upper-cased: 0x5F above 0x41
      {"[", "a", 1},    {"z", "Z", 0},
  };
  for (const CompareCase& c : cases)
    EXPECT_EQ(Sign(CompareNoCase(c.A, c.B)), c.Sign) << c.A << " vs " << c.B;
}

TEST(Strings, CompareNoCaseN) {
  const struct {
    const char* A;
    const char* B;
    size_t N;
    int Sign;
  } cases[] = {
      {"__VOK_1", "__vok_", 6, 0}, {"__vo", "__vok_", 6, -1}, {"abcX", "ABCY", 3, 0},
      {"abcX", "ABCY", 4, -1},     {"a", "b", 0, 0},          {"ab", "ab", 10, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Sign(CompareNoCaseN(c.A, c.B, c.N)), c.Sign) << c.A;
}

TEST(Strings, StripLineEnd) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"abc\r\n\r\n", "abc"}, {"a\rb\n", "a\rb"}, {"\n\r", ""}, {"", ""}, {"x", "x"},
      {"x\n ", "x\n "},
  };
  for (const auto& c : cases) {
    std::string s = c.In;
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back(0);
    EXPECT_STREQ(StripLineEnd(buf.data()), c.Out);
  }
}

TEST(Strings, WidenTextSignExtends) {
  const char text[] = "a\xe4\x7f\x80\xff";
  WideChar out[8];
  WidenText(text, out, 8);
  const WideChar expected[] = {'a', 0xFFE4, 0x7F, 0xFF80, 0xFFFF, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(Strings, ConversionsStopAtMaxWithoutTerminating) {
  WideChar wide[4] = {9, 9, 9, 9};
  WidenText("abcdef", wide, 3);
  EXPECT_EQ(wide[2], 'c');
  EXPECT_EQ(wide[3], 9);  // nothing added past max

  char narrow[4] = {9, 9, 9, 9};
  const WideChar src[] = {0x141, 'b', 0};
  NarrowText(src, narrow, 4);
  EXPECT_EQ(narrow[0], 0x41);
  EXPECT_EQ(narrow[1], 'b');
  EXPECT_EQ(narrow[2], 0);
  EXPECT_EQ(narrow[3], 9);  // stopped after the zero
}

TEST(Strings, WideBytesAreLittleEndianPairs) {
  const uint8_t bytes[] = {0x41, 0x00, 0x34, 0x12, 0x00, 0x00, 0x55, 0x55};
  WideChar wide[4] = {7, 7, 7, 7};
  WideFromBytes(bytes, wide, 4);
  EXPECT_EQ(wide[0], 0x41);
  EXPECT_EQ(wide[1], 0x1234);
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(wide[3], 7);  // stops after the zero unit

  uint8_t back[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  WideToBytes(wide, back, 4);
  const uint8_t expected[] = {0x41, 0x00, 0x34, 0x12, 0x00, 0x00, 7, 7};
  for (int i = 0; i < 8; i++) EXPECT_EQ(back[i], expected[i]) << i;

  WideChar cut[2] = {7, 7};
  WideFromBytes(bytes + 2, cut, 1);
  EXPECT_EQ(cut[0], 0x1234);
  EXPECT_EQ(cut[1], 7);
}

TEST(Strings, WidePrimitives) {
  auto s = W("a;b;c");
  EXPECT_EQ(WideLength(s.data()), 5u);
  EXPECT_EQ(WideFindChar(s.data(), ';') - s.data(), 1);
  EXPECT_EQ(WideFindLastChar(s.data(), ';') - s.data(), 3);
  EXPECT_EQ(WideFindChar(s.data(), 'z'), nullptr);
  EXPECT_EQ(WideFindLastChar(s.data(), 'z'), nullptr);
  auto set = W("cb");
  EXPECT_EQ(WideFindAny(s.data(), set.data()) - s.data(), 2);
  auto none = W("xy");
  EXPECT_EQ(WideFindAny(s.data(), none.data()), nullptr);

  WideChar buf[16];
  WideCopy(buf, s.data());
  auto tail = W("!?");
  WideAppend(buf, tail.data());
  EXPECT_EQ(WideLength(buf), 7u);
  EXPECT_EQ(buf[6], '?');

  WideChar part[4] = {9, 9, 9, 9};
  WideCopyN(part, s.data(), 2);
  EXPECT_EQ(part[1], ';');
  EXPECT_EQ(part[2], 9);

  EXPECT_EQ(EmptyIfNullW(nullptr)[0], 0);
  EXPECT_EQ(EmptyIfNullW(s.data()), s.data());
}

TEST(Strings, WideToInt) {
  const struct {
    const char* Text;
    unsigned Value;
  } cases[] = {{"12;3", 12}, {"-5", 0},   {"", 0},
               {" 7", 0},    {"007x", 7}, {"4294967295", 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(WideToInt(W(c.Text).data()), c.Value) << c.Text;
}

TEST(Strings, CopyTextAlwaysTerminates) {
  char buf[4];
  CopyText(buf, "abcdef", sizeof(buf));
  EXPECT_STREQ(buf, "abc");
  CopyText(buf, "ab", sizeof(buf));
  EXPECT_STREQ(buf, "ab");
}

}  // namespace

namespace {

struct Utf8Case {
  const char* Label;
  std::u16string Wide;
  std::string Utf8;
};

std::string ToUtf8(const std::u16string& wide, size_t size) {
  std::vector<WideChar> units(wide.begin(), wide.end());
  units.push_back(0);
  std::string out(size, '\x55');
  const size_t n = WideToUtf8(units.data(), &out[0], size);
  EXPECT_EQ(out[n], 0);
  EXPECT_LT(n, size);
  return out.substr(0, n);
}

}  // namespace

TEST(Strings, WideToUtf8JoinsPairsAndReplacesLoneSurrogates) {
  const Utf8Case cases[] = {
      {"Ascii", u"abc", "abc"},
      {"TwoByte", u"\u00e9\u0416", "\xc3\xa9\xd0\x96"},
      {"ThreeByte", u"\u65e5\uffff", "\xe6\x97\xa5\xef\xbf\xbf"},
      {"Pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"HighestPair", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"LoneHigh", std::u16string(1, char16_t(0xD83D)) + u"x", "\xef\xbf\xbdx"},
      {"LoneLow", std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
      {"HighAtEnd", u"a" + std::u16string(1, char16_t(0xD800)), "a\xef\xbf\xbd"},
      {"LowBeforeHigh", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
       "\xef\xbf\xbd\xef\xbf\xbd"},
      {"StopsAtZero", std::u16string(u"ab\0cd", 5), "ab"},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(ToUtf8(c.Wide, 64), c.Utf8) << c.Label;
}

TEST(Strings, WideToUtf8NeverCutsACharacter) {
  // "a", then a three-byte and a four-byte character: with room for 4 bytes
  // (size 5) the four-byte one does not fit and is left out whole.
  const std::u16string wide = u"a\u65e5\U0001F600";
  EXPECT_EQ(ToUtf8(wide, 5), "a\xe6\x97\xa5");
  EXPECT_EQ(ToUtf8(wide, 4), "a");
  EXPECT_EQ(ToUtf8(wide, 8), "a\xe6\x97\xa5");
  EXPECT_EQ(ToUtf8(wide, 9), "a\xe6\x97\xa5\xf0\x9f\x98\x80");
  EXPECT_EQ(ToUtf8(wide, 1), "");
  // The size Utf8SizeFor gives is enough for any units.
  const std::u16string worst(1023, char16_t(0xFFFF));
  EXPECT_EQ(ToUtf8(worst, Utf8SizeFor(worst.size())).size(), 3 * worst.size());
}
