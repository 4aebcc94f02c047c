// One key per solid run: vokpack gives the encrypted entries of a solid run
// one salt, so testing the archive in process derives one key for the whole
// run (the key cache serves the other entries); file by file every entry has
// a salt and a derivation of its own.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "crypto/key_cache.h"
#include "extract/extractor.h"
#include "extract/run_options.h"
#include "support/run_process.h"

namespace {

const char PASSWORD[] = "run key";
const int FILES = 12;

uint64_t Le(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | uint8_t(b[at + size_t(i)]);
  return v;
}

// The salt of every salted entry block, in order, from an archive whose
// marker is at 0 and whose headers are in the clear.
std::vector<std::string> EntrySalts(const std::string& b) {
  std::vector<std::string> salts;
  size_t pos = 7 + 13;
  while (pos + 32 <= b.size()) {
    const int kind = int(Le(b, pos + 2, 1));
    const uint16_t flags = uint16_t(Le(b, pos + 3, 2));
    const size_t length = size_t(Le(b, pos + 5, 2));
    if (kind != 0x74 || length < 32 || pos + length > b.size()) break;
    uint64_t packed = Le(b, pos + 7, 4);
    if (flags & 0x100) packed |= Le(b, pos + 32, 4) << 32;
    if (flags & 0x400) salts.push_back(b.substr(pos + length - 8, 8));
    pos += length + size_t(packed);
  }
  return salts;
}

struct Packed {
  std::string Archive;
  std::vector<std::string> Salts;
};

Packed PackTree(const std::vector<std::string>& options) {
  voktest::TempDir dir;
  EXPECT_TRUE(voktest::WriteFile(dir / "pw", std::string(PASSWORD) + "\n"));
  EXPECT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
  for (int i = 0; i < FILES; i++) {
    std::string text;
    for (int k = 0; k < 200; k++)
      text += "file " + std::to_string(i) + " line " + std::to_string(k * 7 % 31) + "\n";
    EXPECT_TRUE(voktest::WriteFile(dir / ("tree/f" + std::to_string(100 + i) + ".txt"), text));
  }
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--password-file", "pw", "out.vok", "tree"});
  voktest::ProcessOptions po;
  po.WorkDir = dir.Path();
  const voktest::ProcessResult r = voktest::RunProcess(VOK_VOKPACK, args, po);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  Packed p;
  p.Archive = voktest::ReadFile(dir / "out.vok");
  p.Salts = EntrySalts(p.Archive);
  return p;
}

// Tests the archive in process with the password given; the derivations
// it took.
uint64_t DerivationsToTest(const std::string& archive, std::string* out) {
  voktest::TempDir dir;
  EXPECT_TRUE(voktest::WriteFile(dir / "arc.vok", archive));
  char saved[4096];
  EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
  EXPECT_EQ(chdir(dir.Path().c_str()), 0);
  ErrState.Reset();
  KeyCacheWipe();
  const uint64_t before = KeyDerivationCount();
  {
    RunOptions options;
    options.Command = 'T';
    options.TestOnly = true;
    strcpy(options.Password, PASSWORD);
    options.Archives.Add("arc.vok", nullptr);
    options.Masks.Add("*", nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
      Extractor extractor;
      extractor.Run(&options);
    }
    *out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  }
  const uint64_t used = KeyDerivationCount() - before;
  KeyCacheWipe();
  EXPECT_EQ(ErrState.ExitCode, 0);
  EXPECT_EQ(chdir(saved), 0);
  return used;
}

TEST(SolidRunKey, EncryptedSolidRunHasOneSaltAndOneDerivation) {
  const Packed p = PackTree({});
  ASSERT_EQ(p.Salts.size(), size_t(FILES));
  EXPECT_EQ(std::set<std::string>(p.Salts.begin(), p.Salts.end()).size(), 1u);
  std::string out;
  EXPECT_EQ(DerivationsToTest(p.Archive, &out), 1u);
  EXPECT_NE(out.find("\nAll OK"), std::string::npos) << out;
}

TEST(SolidRunKey, FileByFileEveryEntryHasItsOwnSalt) {
  const Packed p = PackTree({"--no-solid"});
  ASSERT_EQ(p.Salts.size(), size_t(FILES));
  EXPECT_EQ(std::set<std::string>(p.Salts.begin(), p.Salts.end()).size(), size_t(FILES));
  std::string out;
  EXPECT_EQ(DerivationsToTest(p.Archive, &out), uint64_t(FILES));
  EXPECT_NE(out.find("\nAll OK"), std::string::npos) << out;
}

}  // namespace
