// Decoding the wide twin of an entry name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/name_decoder.h"
#include "pack/wide_name_encoder.h"

namespace {

struct DecodeCase {
  const char* Label;
  std::string Narrow;
  std::vector<uint8_t> Encoded;
  size_t Capacity;
  std::vector<WideChar> Expected;  // without the terminator
};

std::vector<WideChar> Decode(const std::string& narrow, const std::vector<uint8_t>& encoded,
                             size_t capacity) {
  // The reference bytes: narrow name, 0x00, encoded bytes, terminating 0.
  std::vector<uint8_t> field(narrow.begin(), narrow.end());
  field.push_back(0);
  field.insert(field.end(), encoded.begin(), encoded.end());
  field.push_back(0);
  std::vector<WideChar> out(capacity + 1, 0x7777);  // one guard unit past the capacity
  NameDecoder decoder;
  decoder.Decode(field.data(), field.size(), field.data() + narrow.size() + 1, encoded.size(),
                 out.data(), capacity);
  EXPECT_EQ(out[capacity], 0x7777) << "wrote past the capacity";
  std::vector<WideChar> result;
  for (size_t i = 0; i < capacity && out[i] != 0; i++) result.push_back(out[i]);
  return result;
}

class NameDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(NameDecoding, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Decode(c.Narrow, c.Encoded, c.Capacity), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameDecoding,
    testing::Values(
        DecodeCase{"PlainBytes", "", {0x00, 0x00, 0x41, 0x42}, 1024, {0x41, 0x42}},
        DecodeCase{"HighByte", "", {0x04, 0x40, 0x10}, 1024, {0x0410}},
        DecodeCase{"TwoByteUnit", "", {0x00, 0x80, 0x34, 0x12}, 1024, {0x1234}},
        DecodeCase{"Run", "abc", {0x00, 0xC0, 0x01}, 1024, {0x61, 0x62, 0x63}},
        DecodeCase{
            "RunWithCorrection", "ABC", {0x04, 0xC0, 0x81, 0x20}, 1024, {0x0461, 0x0462, 0x0463}},
        DecodeCase{"RunSignExtends", "\xE9x", {0x00, 0xC0, 0x00}, 1024, {0xFFE9, 0x78}},
        DecodeCase{"OnlyHighByte", "abc", {0x05}, 1024, {}},
        DecodeCase{"Empty", "abc", {}, 1024, {}},
        // A run that stops at the capacity: the last unit becomes the terminator.
        DecodeCase{"RunCutAtCapacity", "abcdef", {0x00, 0xC0, 0x04}, 4, {0x61, 0x62, 0x63}},
        // Operands missing at the end read as 0 and stop the name.
        DecodeCase{"MissingOperand", "", {0x00, 0x80, 0x41}, 1024, {0x0041}},
        // A run past the end of the reference bytes reads zeros.
        DecodeCase{"RunPastReference", "a", {0x00, 0xC0, 0x7F}, 1024, {0x61}},
        // Mixed group: 0, 1, 2, 3 in one flag byte.
        DecodeCase{"MixedGroup",
                   "xyzw",
                   {0x01, 0x1B, 0x41, 0x42, 0x43, 0x44, 0x00},
                   1024,
                   {0x41, 0x0142, 0x4443, 0x77}}),
    [](const testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.Label); });

// The packer's encoder and this decoder are inverses on real names.
TEST(NameDecoding, RoundTripsThePackersEncoding) {
  const std::vector<std::string> names = {
      "plain.txt", "caf\xc3\xa9.txt", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
      "\xe6\x97\xa5\xe6\x9c\xac\\\xe8\xaa\x9e.doc", "mix\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"};
  for (const std::string& utf8 : names) {
    std::u16string wide;
    ASSERT_TRUE(pack::Utf8ToUtf16(utf8, wide));
    const std::string encoded = pack::EncodeWideName(utf8, wide);
    const std::vector<WideChar> got =
        Decode(utf8, std::vector<uint8_t>(encoded.begin(), encoded.end()), 1024);
    EXPECT_EQ(std::u16string(got.begin(), got.end()), wide) << utf8;
  }
}

}  // namespace
