// DosTime packing, conversion to and from seconds in local time, and the
// listing's date text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/dos_time.h"

namespace {

DosTime Pack(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
             unsigned second) {
  return DosTime((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 |
                 second / 2);
}

// Sets the time zone for one test and puts the old one back.
class Zone : public ::testing::Test {
 protected:
  void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) oldZone_ = old;
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", oldZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

struct FormatCase {
  DosTime Time;
  const char* Text;
};

TEST(DosTime, FormatDosTime) {
  const FormatCase cases[] = {
      {Pack(2003, 3, 14, 9, 5, 0), "14-03-03 09:05"},
      {Pack(2000, 1, 1, 0, 0, 0), "01-01-00 00:00"},
      {Pack(2009, 12, 31, 23, 59, 58), "31-12-09 23:59"},
      {Pack(2107, 6, 7, 8, 9, 10), "07-06-07 08:09"},  // field 127: 2107
      {Pack(1980, 1, 1, 0, 0, 0), "01-01-80 00:00"},
      {0, "00-00-80 00:00"},
      {0xFFFFFFFFu, "31-15-07 31:63"},  // out-of-range fields still two digits each
  };
  for (const FormatCase& c : cases) {
    char text[DOS_TIME_TEXT] = "junk";
    FormatDosTime(c.Time, text);
    EXPECT_STREQ(text, c.Text);
  }
}

TEST_F(Zone, DosTimeToUnixReadsLocalTime) {
  UseZone("UTC0");
  const struct {
    DosTime Time;
    int64_t Seconds;
  } cases[] = {
      {Pack(1980, 1, 1, 0, 0, 0), 315532800},
      {Pack(2003, 3, 14, 9, 5, 58), 1047632758},
      {Pack(2038, 1, 19, 3, 14, 8), 2147483648},  // past 32-bit seconds
      {Pack(2107, 12, 31, 23, 59, 58), 4354819198},
  };
  for (const auto& c : cases) EXPECT_EQ(DosTimeToUnix(c.Time), c.Seconds) << std::hex << c.Time;

  UseZone("XST-2");  // two hours ahead of UTC
  EXPECT_EQ(DosTimeToUnix(Pack(1980, 1, 1, 2, 0, 0)), 315532800);
}

TEST_F(Zone, OutOfRangeFieldsAreNormalised) {
  UseZone("UTC0");
  // Day 0 of March is the last day of February.
  EXPECT_EQ(DosTimeToUnix(Pack(2004, 3, 0, 0, 0, 0)), DosTimeToUnix(Pack(2004, 2, 29, 0, 0, 0)));
}

TEST_F(Zone, UnixToDosTimeDropsOddSeconds) {
  UseZone("UTC0");
  EXPECT_EQ(UnixToDosTime(1047632759), Pack(2003, 3, 14, 9, 5, 58));
  EXPECT_EQ(UnixToDosTime(1047632758), Pack(2003, 3, 14, 9, 5, 58));
  EXPECT_EQ(UnixToDosTime(315532800) & 0x1F, 0u);
  EXPECT_EQ(Pack(2003, 3, 14, 9, 5, 58) & 0x1F, 29u);  // field 29 stands for 58 seconds
}

TEST_F(Zone, TimesOutsideTheFormatArePinnedToItsEnds) {
  UseZone("UTC0");
  EXPECT_EQ(UnixToDosTime(0), Pack(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(UnixToDosTime(4354819199 + 86400 * 400), Pack(2107, 12, 31, 23, 59, 58));
}

TEST_F(Zone, RoundTripsThroughSeconds) {
  // Every valid local time away from daylight-saving changes comes back.
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
    UseZone(zone);
    for (unsigned year : {1980u, 1999u, 2000u, 2024u, 2038u, 2039u, 2107u})
      for (unsigned month = 1; month <= 12; month++)
        for (unsigned day : {1u, 15u, 28u}) {
          // 12:34:56 is far from every change hour.
          const DosTime t = Pack(year, month, day, 12, 34, 56);
          EXPECT_EQ(UnixToDosTime(DosTimeToUnix(t)), t) << zone << " " << std::hex << t;
        }
  }
}

}  // namespace
