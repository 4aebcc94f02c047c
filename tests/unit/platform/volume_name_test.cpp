// The names of the volumes of a set, both schemes, and names that would
// outgrow the name buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "platform/volume_name.h"

namespace {

struct NameCase {
  const char* From;
  bool Old;
  const char* To;
};

class VolumeNames : public testing::TestWithParam<NameCase> {};

// Each case advances the name in a buffer of exactly the module's size, on
// the heap, so a write past its end is caught by the sanitizer build.
TEST_P(VolumeNames, AdvanceGivesTheNextName) {
  const NameCase& c = GetParam();
  std::unique_ptr<char[]> name(new char[VOLUME_NAME_BUFFER]);
  strcpy(name.get(), c.From);
  ASSERT_TRUE(AdvanceVolumeName(name.get(), c.Old)) << c.From;
  EXPECT_STREQ(name.get(), c.To) << c.From;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, VolumeNames,
    testing::Values(
        // Old numbering: the extension counts.
        NameCase{"name.vok", true, "name.v00"}, NameCase{"name.v00", true, "name.v01"},
        NameCase{"name.v09", true, "name.v10"}, NameCase{"name.v99", true, "name.w00"},
        NameCase{"name.999", true, "name.A00"}, NameCase{"name.exe", true, "name.v00"},
        NameCase{"NAME.EXE", true, "NAME.v00"}, NameCase{"prog.sfx", true, "prog.v00"},
        NameCase{"prog.v00", true, "prog.v01"}, NameCase{"DATA", true, "DATA.v00"},
        NameCase{"setup", true, "setup.v00"}, NameCase{"name.", true, "name.v00"},
        NameCase{"name.txt", true, "name.t00"}, NameCase{"name.r5", true, "name.r00"},
        NameCase{".\\setup", true, ".\\setup.v00"}, NameCase{"dir.1\\arc", true, "dir.1\\arc.v00"},
        // New numbering: the number inside the name part counts.
        NameCase{"name.part1.vok", false, "name.part2.vok"},
        NameCase{"name.part09.vok", false, "name.part10.vok"},
        NameCase{"name.part9.vok", false, "name.part10.vok"},
        NameCase{"name.part99.vok", false, "name.part100.vok"},
        NameCase{"name.part1.exe", false, "name.part2.vok"},
        NameCase{"setup.part1.sfx", false, "setup.part2.vok"},
        NameCase{"setup.part11.vok", false, "setup.part12.vok"},
        NameCase{"ARC.vok", false, "BRC.vok"}, NameCase{"DATA", false, "EATA.vok"},
        NameCase{"backup2024-01.vok", false, "backup2024-02.vok"},
        NameCase{"a.b1c2.vok", false, "a.b2c2.vok"}, NameCase{"vol9.vok", false, "vol10.vok"},
        // The directory is never counted, whatever digits it holds.
        NameCase{"dir2\\ARC.vok", false, "dir2\\BRC.vok"},
        NameCase{"x7\\name.part3.vok", false, "x7\\name.part4.vok"}));

// A chain from the program of a self-extracting set.
TEST(VolumeNames, ChainsFromTheProgram) {
  struct Chain {
    const char* First;
    bool Old;
    const char* Then[4];
  };
  const Chain chains[] = {
      {"prog.exe", true, {"prog.v00", "prog.v01", "prog.v02", "prog.v03"}},
      {"setup", true, {"setup.v00", "setup.v01", "setup.v02", "setup.v03"}},
      {"name.part1.exe",
       false,
       {"name.part2.vok", "name.part3.vok", "name.part4.vok", "name.part5.vok"}},
      {"s.part8.sfx", false, {"s.part9.vok", "s.part10.vok", "s.part11.vok", "s.part12.vok"}},
  };
  for (const Chain& c : chains) {
    char name[VOLUME_NAME_BUFFER];
    strcpy(name, c.First);
    for (const char* expected : c.Then) {
      ASSERT_TRUE(AdvanceVolumeName(name, c.Old));
      EXPECT_STREQ(name, expected) << c.First;
    }
  }
}

struct LongCase {
  const char* Label;
  std::string Name;
  bool Old;
  bool Fits;
  std::string Next;  // when it fits
};

class LongVolumeNames : public testing::TestWithParam<LongCase> {};

// Growth that would pass the buffer leaves the name as it was: never a write
// past the buffer, never a shortened name.
TEST_P(LongVolumeNames, GrowOnlyWithinTheBuffer) {
  const LongCase& c = GetParam();
  ASSERT_LT(c.Name.size(), size_t(VOLUME_NAME_BUFFER));
  std::unique_ptr<char[]> name(new char[VOLUME_NAME_BUFFER]);
  memcpy(name.get(), c.Name.c_str(), c.Name.size() + 1);
  EXPECT_EQ(AdvanceVolumeName(name.get(), c.Old), c.Fits);
  EXPECT_EQ(std::string(name.get()), c.Fits ? c.Next : c.Name);
}

std::string Filler(size_t n) {
  return std::string(n, 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LongVolumeNames,
    testing::Values(
        // 1019 + ".vok" is 1023 characters: the most a buffer holds.
        LongCase{"AppendedExtensionFits", Filler(1019), true, true, Filler(1019) + ".v00"},
        LongCase{"AppendedExtensionTooLong", Filler(1020), true, false, ""},
        LongCase{"EmptyExtensionTooLong", Filler(1020) + ".", true, false, ""},
        LongCase{"ExtensionCountsInPlace", Filler(1019) + ".v99", true, true,
                 Filler(1019) + ".w00"},
        LongCase{"OldDigitsTooLong", Filler(1020) + ".z", true, false, ""},
        LongCase{"InsertedDigitFits", Filler(1015) + ".p9.vok", false, true,
                 Filler(1015) + ".p10.vok"},
        LongCase{"InsertedDigitTooLong", Filler(1016) + ".p9.vok", false, false, ""},
        LongCase{"NewNumberAppendTooLong", Filler(1020), false, false, ""}),
    [](const testing::TestParamInfo<LongCase>& i) { return std::string(i.param.Label); });

}  // namespace
