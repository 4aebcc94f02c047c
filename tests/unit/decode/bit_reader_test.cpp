// BitReader fields, the filter records' numbers, and the decoder's input refill.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "decode/bit_reader.h"
#include "decode/filter_machine.h"
#include "decode/lz_decoder.h"
#include "support/bit_writer.h"

namespace {

TEST(FilterBitReader, ReadNumberForms) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> fields;
    uint32_t value;
    int bits;
  };
  const Case cases[] = {
      {"4-bit form", {{0, 2}, {7, 4}}, 7, 6},
      {"8-bit form", {{1, 2}, {16, 8}}, 16, 10},
      {"8-bit form, top nibble set", {{1, 2}, {0xF3, 8}}, 0xF3, 10},
      {"negative form", {{1, 2}, {0, 4}, {0xFF, 8}}, 0xFFFFFFFF, 14},
      {"negative form, -256", {{1, 2}, {0, 4}, {0, 8}}, 0xFFFFFF00, 14},
      {"16-bit form", {{2, 2}, {0xBEEF, 16}}, 0xBEEF, 18},
      {"32-bit form, high half first", {{3, 2}, {0x1234, 16}, {0xABCD, 16}}, 0x1234ABCD, 34},
  };
  for (const auto& c : cases) {
    for (int offset = 0; offset < 8; offset++) {
      BitWriter bits;
      bits.Put(0x55, offset);
      for (const auto& f : c.fields) bits.Put(f.first, f.second);
      bits.Put(0xFFFFFFFF, 32);  // ones behind the number must not leak into it
      FilterBitReader in;
      in.Load(bits.Bytes().data(), int(bits.Bytes().size()));
      in.Skip(offset);
      EXPECT_EQ(in.ReadNumber(), c.value) << c.name << " at bit " << offset;
      EXPECT_EQ(in.BytePos * 8 + in.BitPos, offset + c.bits) << c.name << " at bit " << offset;
    }
  }
}

TEST(BitReader, PeekSkipAndAlign) {
  BitReader in;
  const uint8_t bytes[] = {0xA5, 0x3C, 0xF0, 0x0F};
  memcpy(in.Buffer, bytes, 4);
  EXPECT_EQ(in.Peek16(), 0xA53Cu);
  in.Skip(3);
  EXPECT_EQ(in.Peek16(), 0x29E7u);  // 0xA53CF0 << 3, top 16 bits
  EXPECT_EQ(in.ReadBits(5), 0x05u);
  EXPECT_EQ(in.BytePos, 1);
  EXPECT_EQ(in.BitPos, 0);
  in.Skip(1);
  in.AlignToByte();
  EXPECT_EQ(in.BytePos, 2);
  EXPECT_EQ(in.BitPos, 0);
  in.AlignToByte();  // already aligned: nothing moves
  EXPECT_EQ(in.BytePos, 2);
}

TEST(BitReader, PeekPastTheBufferStaysInside) {
  // A reader driven past its data (a corrupt filter record) reads the spare
  // bytes behind the buffer; the sanitizer build proves it stays inside.
  BitReader in;
  in.Buffer[BR_BUFFER_SIZE] = 0x12;
  in.Buffer[BR_BUFFER_SIZE + 1] = 0x34;
  in.Buffer[BR_BUFFER_SIZE + 2] = 0x56;
  in.BitPos = 4;
  for (int pos : {int(BR_BUFFER_SIZE), BR_BUFFER_SIZE + 1, BR_BUFFER_SIZE + 100000, -7}) {
    in.BytePos = pos;
    EXPECT_EQ(in.Peek16(), 0x2345u) << pos;
  }
}

// A stream over a fixed byte string, for the refill rule.
struct RefillFixture {
  explicit RefillFixture(size_t size) : Data(size), Decoder(&Stream) {
    for (size_t i = 0; i < size; i++) Data[i] = uint8_t(i * 7 + 1);
    Stream.SetMemoryInput(Data.data(), int64_t(Data.size()));
  }
  std::vector<uint8_t> Data;
  PackedStream Stream;
  LzDecoder Decoder;
};

TEST(LzFillInput, AppendsBehindTheUnreadBytesWhileLittleIsConsumed) {
  RefillFixture f(40000);
  ASSERT_TRUE(f.Decoder.FillInput());
  EXPECT_EQ(f.Decoder.DataEnd, BR_BUFFER_SIZE);  // 32768, a multiple of 16
  f.Decoder.Input.BytePos = 1000;
  ASSERT_TRUE(f.Decoder.FillInput());  // nothing consumed beyond 16 KiB: no move, buffer full
  EXPECT_EQ(f.Decoder.Input.BytePos, 1000);
  EXPECT_EQ(f.Decoder.DataEnd, BR_BUFFER_SIZE);
  EXPECT_EQ(f.Decoder.Input.Buffer[1000], f.Data[1000]);
}

TEST(LzFillInput, MovesTheUnreadTailOnceHalfIsConsumed) {
  RefillFixture f(60000);
  ASSERT_TRUE(f.Decoder.FillInput());
  f.Decoder.Input.BytePos = 20000;
  ASSERT_TRUE(f.Decoder.FillInput());
  EXPECT_EQ(f.Decoder.Input.BytePos, 0);
  // 12768 unread bytes moved to the front, then (32768 - 12768) & ~15 = 20000 more.
  EXPECT_EQ(f.Decoder.DataEnd, 12768 + 20000);
  EXPECT_EQ(f.Decoder.Input.Buffer[0], f.Data[20000]);
  EXPECT_EQ(f.Decoder.Input.Buffer[12768], f.Data[32768]);
  EXPECT_EQ(f.Decoder.Input.Buffer[32767], f.Data[52767]);
}

TEST(LzFillInput, PositionExactlyAtTheEndStartsAfresh) {
  RefillFixture f(40000);
  ASSERT_TRUE(f.Decoder.FillInput());
  f.Decoder.Input.BytePos = f.Decoder.DataEnd;
  f.Decoder.Input.BitPos = 7;  // the bit position does not matter
  ASSERT_TRUE(f.Decoder.FillInput());
  EXPECT_EQ(f.Decoder.Input.BytePos, 0);
  EXPECT_EQ(f.Decoder.DataEnd, 40000 - BR_BUFFER_SIZE);
  EXPECT_EQ(f.Decoder.Input.Buffer[0], f.Data[BR_BUFFER_SIZE]);
}

TEST(LzFillInput, PositionPastTheEndFails) {
  RefillFixture f(100);
  ASSERT_TRUE(f.Decoder.FillInput());
  EXPECT_EQ(f.Decoder.DataEnd, 100);
  f.Decoder.Input.BytePos = 100;
  EXPECT_TRUE(f.Decoder.FillInput());  // at the end: the read gives 0, still true
  f.Decoder.Input.BytePos = 101;
  EXPECT_FALSE(f.Decoder.FillInput());
}

}  // namespace
