// The console form of names: '/' for the separator, '?' for control bytes,
// and padding counted in terminal columns.
#include <gtest/gtest.h>

#include <string>

#include "platform/shown_name.h"

namespace {

struct ShownCase {
  const char* Label;
  std::string Name;
  int Columns;
  std::string Shown;
};

TEST(ShownName, SeparatorsControlBytesAndPadding) {
  const ShownCase cases[] = {
      {"Plain", "a.txt", 0, "a.txt"},
      {"Separators", "dir\\sub\\f", 0, "dir/sub/f"},
      {"Padded", "a\\b", 6, "a/b   "},
      {"LongerThanColumns", "abcdefgh", 4, "abcdefgh"},
      {"EscapeSequences", "ctl\x1b[31mRED\x1b]0;TITLE\x07\x1b[2J.txt", 0,
       "ctl?[31mRED?]0;TITLE??[2J.txt"},
      {"LineFeedAndReturn", "a\nb\rc\t", 0, "a?b?c?"},
      {"Delete", "x\x7fy", 0, "x?y"},
      // C1 controls in UTF-8 (CSI, NEL) are one '?' each; U+00A0 passes.
      {"C1InUtf8",
       "a\xc2\x9b"
       "2J\xc2\x85z\xc2\xa0",
       8, "a?2J?z\xc2\xa0 "},
      // A lone 8-bit byte 0x9B is no UTF-8 character: it passes as it is.
      {"C1ByteAlone",
       "a\x9b"
       "b",
       0,
       "a\x9b"
       "b"},
      {"Utf8Passes", "caf\xc3\xa9 \xe2\x82\xac", 0, "caf\xc3\xa9 \xe2\x82\xac"},
      // Two-byte and three-byte characters take one column each.
      {"Utf8Padded", "\xc3\xa9\xe2\x82\xac", 4, "\xc3\xa9\xe2\x82\xac  "},
      // CJK and full-width characters take two columns.
      {"CjkPadded", "\xe6\x97\xa5\xe6\x9c\xac", 6, "\xe6\x97\xa5\xe6\x9c\xac  "},
      {"FullWidth", "\xef\xbc\xa1", 3, "\xef\xbc\xa1 "},
      {"EmojiWide", "\xf0\x9f\x98\x80", 3, "\xf0\x9f\x98\x80 "},
      // Latin-1 bytes are no UTF-8: each passes and counts one column.
      {"InvalidBytes", "\xe9t\xe9", 5, "\xe9t\xe9  "},
      {"CutSequence", "a\xe6\x97", 4, "a\xe6\x97 "},
  };
  for (const ShownCase& c : cases)
    EXPECT_EQ(ShownName(c.Name.c_str(), c.Columns).Text(), c.Shown) << c.Label;
}

TEST(ShownName, ColumnsOfCharacters) {
  EXPECT_EQ(CharColumns('a'), 1);
  EXPECT_EQ(CharColumns(0x00E9), 1);   // é
  EXPECT_EQ(CharColumns(0x0416), 1);   // Cyrillic Zhe
  EXPECT_EQ(CharColumns(0x1100), 2);   // Hangul choseong, first wide range
  EXPECT_EQ(CharColumns(0x3000), 2);   // ideographic space (full-width)
  EXPECT_EQ(CharColumns(0x4E2D), 2);   // 中
  EXPECT_EQ(CharColumns(0xAC00), 2);   // Hangul syllable
  EXPECT_EQ(CharColumns(0xFF21), 2);   // full-width A
  EXPECT_EQ(CharColumns(0xFF61), 1);   // half-width katakana full stop
  EXPECT_EQ(CharColumns(0x20000), 2);  // CJK extension B
  EXPECT_EQ(CharColumns(0x3FFFD), 2);  // last of the supplementary ideographs
  EXPECT_EQ(CharColumns(0x10FFFF), 1);
  EXPECT_EQ(TextColumns("ab\xe4\xb8\xad\xc3\xa9"), 5u);
}

TEST(ShownName, TextLongerThanTheBufferIsCutAtACharacter) {
  // 600 two-byte characters, 1200 bytes: more than the buffer holds. The
  // room left for the padding and the terminator stays free, and no
  // character is cut in two.
  std::string name;
  for (int i = 0; i < 600; i++) name += "\xd0\x96";
  const size_t padded = SHOWN_NAME_BUFFER - 1 - 56;
  EXPECT_EQ(ShownName(name.c_str(), 56).Text(), name.substr(0, padded - padded % 2));
  const size_t plain = SHOWN_NAME_BUFFER - 1;
  EXPECT_EQ(ShownName(name.c_str()).Text(), name.substr(0, plain - plain % 2));
}

}  // namespace
