// PackedStream: packed input limited to the entry, unpacked output to memory,
// a file or nowhere, the CRCs and counters, and the progress figure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "decode/packed_stream.h"

namespace {

std::string Bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = char(i * 7 + 3);
  return s;
}

uint32_t Crc(const std::string& s) {
  return ~Crc32Update(0xFFFFFFFF, s.data(), s.size());
}

TEST(PackedStream, ReadsNoMoreThanIsLeft) {
  const std::string data = Bytes(100);
  PackedStream s;
  s.SetMemoryInput(reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()));
  uint8_t buf[256];
  EXPECT_EQ(s.ReadPacked(buf, 60), 60);
  EXPECT_EQ(s.ReadPacked(buf + 60, 200), 40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 100), data);
  EXPECT_EQ(s.ReadPacked(buf, 10), 0);
  EXPECT_EQ(s.ReadPacked(buf, 0), 0);
  EXPECT_EQ(s.PackedRead, 100);
  EXPECT_EQ(s.PackedLeft, 0);
}

TEST(PackedStream, PackedLeftLimitsMemoryInputToo) {
  const std::string data = Bytes(100);
  PackedStream s;
  s.SetMemoryInput(reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()));
  s.PackedLeft = 30;
  uint8_t buf[128];
  EXPECT_EQ(s.ReadPacked(buf, 128), 30);
  EXPECT_EQ(s.ReadPacked(buf, 128), 0);
}

struct StoredCase {
  const char* Label;
  size_t Packed;
  int64_t Unpacked;
  size_t Room;  // memory output
  size_t ExpectedOut;
};

class CopyStoredToMemory : public testing::TestWithParam<StoredCase> {};

TEST_P(CopyStoredToMemory, WritesTheUnpackedSizeAtMost) {
  const StoredCase& c = GetParam();
  const std::string data = Bytes(c.Packed);
  PackedStream s;
  s.SetMemoryInput(reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()));
  std::vector<uint8_t> out(c.Room + 1, 0xEE);
  s.SetMemoryOutput(out.data(), uint32_t(c.Room));
  s.CopyStored(c.Unpacked);
  const size_t due = std::min(c.Packed, size_t(c.Unpacked < 0 ? 0 : c.Unpacked));
  EXPECT_EQ(s.UnpackedWritten, int64_t(due));
  EXPECT_EQ(~s.UnpackedCrc, Crc(data.substr(0, due)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), c.ExpectedOut),
            data.substr(0, c.ExpectedOut));
  for (size_t i = c.ExpectedOut; i <= c.Room; i++)
    ASSERT_EQ(out[i], 0xEE) << "byte " << i << " was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyStoredToMemory,
    testing::Values(StoredCase{"Exact", 1000, 1000, 1000, 1000},
                    StoredCase{"PackedLonger", 1000, 600, 1000, 600},
                    StoredCase{"SeveralBuffers", 200000, 200000, 200000, 200000},
                    // A block that does not fit the room left is dropped whole;
                    // counting and CRC still see it.
                    StoredCase{"NoRoom", 1000, 1000, 999, 0}, StoredCase{"Empty", 0, 0, 0, 0},
                    StoredCase{"NegativeSize", 10, -5, 10, 0}),
    [](const testing::TestParamInfo<StoredCase>& i) { return std::string(i.param.Label); });

TEST(PackedStream, NoOutputStillCountsAndChecks) {
  const std::string data = Bytes(5000);
  PackedStream s;
  s.SetMemoryInput(reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()));
  s.NoOutput = true;  // no output file attached: nothing may be written
  s.CopyStored(5000);
  EXPECT_EQ(s.UnpackedWritten, 5000);
  EXPECT_EQ(~s.UnpackedCrc, Crc(data));
}

TEST(PackedStream, SkipUnpackedCrcLeavesTheRegister) {
  const std::string data = Bytes(50);
  PackedStream s;
  s.SetMemoryInput(reinterpret_cast<const uint8_t*>(data.data()), 50);
  s.NoOutput = true;
  s.SkipUnpackedCrc = true;
  s.CopyStored(50);
  EXPECT_EQ(s.UnpackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(s.UnpackedWritten, 50);
}

// A source that hands out its bytes and records what the stream asks for.
class FakeSource : public PackedSource {
 public:
  int ReadSource(uint8_t* buf, int count) override {
    const int n = std::min<int>(count, int(Data.size() - At));
    memcpy(buf, Data.data() + At, size_t(n));
    At += size_t(n);
    return n;
  }
  bool SourceSplitAfter(const PackedStream&) const override { return SplitAfter; }
  bool SourceNextVolume(PackedStream& stream, bool, char) override {
    Merges++;
    if (Volumes.empty()) return false;
    Data = Volumes.front();
    Volumes.erase(Volumes.begin());
    At = 0;
    stream.PackedLeft = int64_t(Data.size());
    stream.ContinuesNextVolume = !Volumes.empty();
    stream.PackedCrc = 0xFFFFFFFF;
    return true;
  }
  int64_t SourceHeadPos() const override { return HeadPos; }
  bool SourceIsVolume() const override { return IsVolume; }

  std::string Data;
  size_t At = 0;
  std::vector<std::string> Volumes;
  bool SplitAfter = false;
  bool IsVolume = false;
  int64_t HeadPos = 0;
  int Merges = 0;
};

TEST(PackedStream, OneReadCrossesVolumes) {
  FakeSource src;
  src.Data = "first-";
  src.Volumes = {"second-", "third"};
  src.SplitAfter = true;
  PackedStream s;
  s.ShowPercent = false;
  s.Attach(&src, nullptr);
  s.PackedLeft = 6;
  s.ContinuesNextVolume = true;
  uint8_t buf[64];
  EXPECT_EQ(s.ReadPacked(buf, 64), 18);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 18), "first-second-third");
  EXPECT_EQ(src.Merges, 2);
  // The packed CRC restarted at the last volume and covers only its bytes.
  EXPECT_EQ(~s.PackedCrc, Crc("third"));
  EXPECT_EQ(s.ReadPacked(buf, 64), 0);
}

TEST(PackedStream, FailedVolumeChangeIsAFailedRead) {
  FakeSource src;
  src.Data = "only";
  PackedStream s;
  s.ShowPercent = false;
  s.Attach(&src, nullptr);
  s.PackedLeft = 4;
  s.ContinuesNextVolume = true;
  uint8_t buf[16];
  EXPECT_EQ(s.ReadPacked(buf, 16), -1);
}

TEST(PackedStream, PackedCrcOnlyForSplitHeaders) {
  FakeSource src;
  src.Data = "abc";
  PackedStream s;
  s.ShowPercent = false;
  s.Attach(&src, nullptr);
  s.PackedLeft = 3;
  uint8_t buf[8];
  EXPECT_EQ(s.ReadPacked(buf, 8), 3);
  EXPECT_EQ(s.PackedCrc, 0xFFFFFFFFu);
}

struct ProgressCase {
  const char* Label;
  int64_t HeadPos;
  int64_t ArchiveSize;
  int64_t All;
  int64_t Done;
  bool Volume;
  std::string Expected;
};

class Progress : public testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, PrintsThePercentageOnce) {
  const ProgressCase& c = GetParam();
  FakeSource src;
  src.Data = std::string(10, 'x');
  src.HeadPos = c.HeadPos;
  src.IsVolume = c.Volume;
  PackedStream s;
  s.Attach(&src, nullptr);
  s.ArchiveSize = c.ArchiveSize;
  s.AllArchivesSize = c.All;
  s.DoneArchivesSize = c.Done;
  s.PackedLeft = 10;
  uint8_t buf[16];
  testing::internal::CaptureStdout();
  s.ReadPacked(buf, 10);
  s.ReadPacked(buf, 10);  // same position: nothing new
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Progress,
    testing::Values(ProgressCase{"Half", 40, 100, 0, 0, false, "\b\b\b\b 50%"},
                    ProgressCase{"TotalZero", 40, 0, 0, 0, false, "\b\b\b\b  0%"},
                    ProgressCase{"PastTheEnd", 200, 100, 0, 0, false, "\b\b\b\b100%"},
                    ProgressCase{"OverTheWholeRun", 40, 100, 400, 150, false, "\b\b\b\b 50%"},
                    ProgressCase{"VolumeShowsNothing", 40, 100, 0, 0, true, ""}),
    [](const testing::TestParamInfo<ProgressCase>& i) { return std::string(i.param.Label); });

}  // namespace
