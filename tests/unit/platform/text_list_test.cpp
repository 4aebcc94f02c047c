// TextList: strings with optional 16-bit twins, read back in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_list.h"

namespace {

// Fills a TextList with strings, some of them paired with a 16-bit twin, and reads them back with
// Next or NextInto. Each successful read moves on by one item, and Rewind starts again from the
// first. Twins are stored only where given, so the reading side must keep text and twin in step
// across items without one.
std::vector<WideChar> W(const char* s) {
  std::vector<WideChar> w;
  for (; *s; s++) w.push_back(static_cast<unsigned char>(*s));
  w.push_back(0);
  return w;
}

// Keeps the low byte of each unit, enough for the ASCII twins used here. The pointer must not be
// null.
std::string Narrow(const WideChar* w) {
  std::string s;
  for (; *w; w++) s += char(*w);
  return s;
}

TEST(TextList, NextReturnsTwinsOnlyWhereGiven) {
  TextList list;
  const auto upperA = W("A");
  const auto empty = W("");
  const auto upperC = W("CC");
  EXPECT_EQ(list.Add("a", upperA.data()), 0);
  EXPECT_EQ(list.Add("b", nullptr), 2);
  EXPECT_EQ(list.Add("", empty.data()), 4);  // an empty twin counts as none
  EXPECT_EQ(list.Add("cc", upperC.data()), 5);
  EXPECT_EQ(list.ItemCount, 4);
  EXPECT_EQ(list.WideIndex.Count, 2);

  const struct {
    const char* Text;
    const char* Wide;  // null: no twin
  } expected[] = {{"a", "A"}, {"b", nullptr}, {"", nullptr}, {"cc", "CC"}};
  for (int pass = 0; pass < 2; pass++) {
    for (const auto& e : expected) {
      const char* text = nullptr;
      const WideChar* wide = nullptr;
      ASSERT_TRUE(list.Next(&text, &wide));
      EXPECT_STREQ(text, e.Text);
      if (e.Wide == nullptr)
        EXPECT_EQ(wide, nullptr) << e.Text;
      else
        EXPECT_EQ(Narrow(wide), e.Wide);
    }
    const char* text = "x";
    const WideChar* wide = nullptr;
    EXPECT_FALSE(list.Next(&text, &wide));
    EXPECT_EQ(text, nullptr);
    list.Rewind();
  }
}

TEST(TextList, NextInto) {
  TextList list;
  const auto twin = W("Twin");
  list.Add("first", twin.data());
  list.Add("second", nullptr);

  char buf[8];
  WideChar wide[8];
  EXPECT_FALSE(list.NextInto(nullptr, wide, sizeof(buf)));
  ASSERT_TRUE(list.NextInto(buf, wide, sizeof(buf)));
  EXPECT_STREQ(buf, "first");
  EXPECT_EQ(Narrow(wide), "Twin");
  ASSERT_TRUE(list.NextInto(buf, wide, sizeof(buf)));
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(wide[0], 0);  // no twin: an empty one
  EXPECT_FALSE(list.NextInto(buf, wide, sizeof(buf)));

  list.Rewind();
  char small[3] = {'x', 'x', 'x'};
  ASSERT_TRUE(list.NextInto(small, nullptr, 3));
  EXPECT_EQ(std::string(small, 3), "fir");  // filled, not terminated
}

TEST(TextList, ClearEmptiesTheList) {
  TextList list;
  list.Add("a", nullptr);
  list.Clear();
  EXPECT_EQ(list.ItemCount, 0);
  const char* text;
  const WideChar* wide;
  EXPECT_FALSE(list.Next(&text, &wide));
}

}  // namespace
