// The module's password handling on archives built to order: the answers to
// "use current password ?" when the entries were encrypted under different
// passwords, and the end block of an archive with encrypted headers whose
// checksum fails, which only XF_ZERO_TAIL with seven zero bytes forgives.
#include <gtest/gtest.h>

#include <string.h>

#include <optional>

#include "crypto/data_cipher.h"
#include "e2e_extract_support.h"

using namespace e2e;
using namespace pack;

namespace {

std::string Encrypt(const std::string& password, const std::string& salt, std::string data) {
  data.resize((data.size() + 15) & ~size_t(15), '\0');
  DataCipher cipher;
  cipher.SetPassword(password.c_str(), reinterpret_cast<const uint8_t*>(salt.data()), true, false);
  cipher.EncryptInPlace(reinterpret_cast<uint8_t*>(&data[0]), data.size());
  return data;
}

// A stored entry encrypted under `password`.
void AddEncrypted(ArchiveBuild& a, const std::string& name, const std::string& plain,
                  const std::string& password, const std::string& salt) {
  EntrySpec s = StoredFile(name, plain);
  s.Flags = EF_ENCRYPTED;
  s.Version = 29;
  s.Salt = salt;
  a.Add(s, Encrypt(password, salt, plain));
}

std::string Prompt(const std::string& name) {
  return "\nEnter password for " + name + ": ";
}
std::string Question(const std::string& name) {
  return "\n" + name + " - use current password ? [Y]es, [N]o, [A]ll ";
}
std::string CrcFailed(const std::string& name) {
  return "\nEncrypted file:  CRC failed in " + name + " (password incorrect ?)";
}

struct AnswerCase {
  std::string Label;
  std::string Input;
  std::string Err;
  std::vector<std::string> Tree;  // what is left: a wrong password leaves nothing
  std::vector<bool> Good;         // per entry: extracted, or failed its CRC
};

class PasswordAnswers : public testing::TestWithParam<AnswerCase> {};

// one.txt is encrypted under "alpha", two.txt and three.txt under "beta".
TEST_P(PasswordAnswers, EachAnswerDecidesThePasswordOfTheEntry) {
  SKIP_UNLESS_MODULE_FITS();
  const AnswerCase& c = GetParam();
  ArchiveBuild a;
  AddEncrypted(a, "one.txt", "first, under alpha", "alpha", "salt-one");
  AddEncrypted(a, "two.txt", "second, under beta", "beta", "salt-two");
  AddEncrypted(a, "three.txt", "third, under beta", "beta", "salt-3rd");
  a.End();
  const size_t image = ModuleBytes().size();
  const char* const names[] = {"one.txt", "two.txt", "three.txt"};
  const Result r = RunSfx(a.Bytes(), {}, c.Input);
  std::string out = ExtractHead();
  int errors = 0;
  for (size_t i = 0; i < 3; i++) {
    if (c.Good[i]) {
      out += Extracted(names[i], a.PercentAfter(i, image));
    } else {
      out += StartedLine("Extracting  ", names[i], a.PercentAfter(i, image));
      errors++;
    }
  }
  out += errors == 0 ? "\nAll OK\n" : "\nTotal errors: " + std::to_string(errors) + "\n";
  EXPECT_EQ(r.Out, out);
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.Exit, errors == 0 ? 0 : 3);
  EXPECT_EQ(r.Tree, c.Tree);
}

const std::vector<std::string> ALL_THREE = {"one.txt", "three.txt", "two.txt"};

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordAnswers,
    testing::Values(
        // No: the new password is asked for and used from then on.
        AnswerCase{
            "NoThenANewPassword",
            "alpha\nn\nbeta\ny\n",
            Prompt("one.txt") + Question("two.txt") + Prompt("two.txt") + Question("three.txt"),
            ALL_THREE,
            {true, true, true}},
        // No, then All: the new password serves every later entry unasked.
        AnswerCase{
            "NoThenAll",
            "alpha\nno\nbeta\nALL\n",
            Prompt("one.txt") + Question("two.txt") + Prompt("two.txt") + Question("three.txt"),
            ALL_THREE,
            {true, true, true}},
        // Yes, Enter and the end of input all keep the current password,
        // which is wrong for the second and third entry.
        AnswerCase{"YesKeepsAWrongPassword",
                   "alpha\ny\nyes\n",
                   Prompt("one.txt") + Question("two.txt") + CrcFailed("two.txt") +
                       Question("three.txt") + CrcFailed("three.txt"),
                   {"one.txt"},
                   {true, false, false}},
        AnswerCase{"EnterKeepsIt",
                   "alpha\n\nn\nbeta\n",
                   Prompt("one.txt") + Question("two.txt") + CrcFailed("two.txt") +
                       Question("three.txt") + Prompt("three.txt"),
                   {"one.txt", "three.txt"},
                   {true, false, true}},
        AnswerCase{"EndOfInputKeepsIt",
                   "alpha\n",
                   Prompt("one.txt") + Question("two.txt") + CrcFailed("two.txt") +
                       Question("three.txt") + CrcFailed("three.txt"),
                   {"one.txt"},
                   {true, false, false}},
        // An answer that is no choice keeps the password as well.
        AnswerCase{
            "OtherKeyKeepsIt",
            "beta\nx\nq\n",
            Prompt("one.txt") + CrcFailed("one.txt") + Question("two.txt") + Question("three.txt"),
            {"three.txt", "two.txt"},
            {false, true, true}},
        // No, and a wrong new password: that entry fails and leaves nothing.
        AnswerCase{"NoThenAWrongPassword",
                   "alpha\nn\ngamma\nn\nbeta\n",
                   Prompt("one.txt") + Question("two.txt") + Prompt("two.txt") +
                       CrcFailed("two.txt") + Question("three.txt") + Prompt("three.txt"),
                   {"one.txt", "three.txt"},
                   {true, false, true}}),
    [](const testing::TestParamInfo<AnswerCase>& i) { return i.param.Label; });

// Sealed headers under a fixed password, with salts counted up, so that the
// archive is the same in every run.
const char* const HEADER_PASSWORD = "sealed";

struct CountingSalts {
  int Next = 0;
};

void SealEncrypt(void*, const uint8_t salt[SALT_SIZE], uint8_t* data, size_t size) {
  DataCipher cipher;
  cipher.SetPassword(HEADER_PASSWORD, salt, true, false);
  cipher.EncryptInPlace(data, size);
}

void SealSalt(void* context, uint8_t salt[SALT_SIZE]) {
  CountingSalts* c = static_cast<CountingSalts*>(context);
  c->Next++;
  for (int i = 0; i < SALT_SIZE; i++) salt[i] = uint8_t(c->Next * 17 + i);
}

// Seals headers with HEADER_PASSWORD and the salts counted in salts.
HeaderSealer CountingSealer(CountingSalts* salts) {
  HeaderSealer sealer;
  sealer.Encrypt = SealEncrypt;
  sealer.MakeSalt = SealSalt;
  sealer.Context = salts;
  return sealer;
}

// An end block as a reader decrypts it: the first cipher block, stored as
// `stored`, decrypts under the password and `salt` to a head of kind 0x7B
// with `flags` in its low three bits (so no data CRC field and no next
// volume). Found by trying stored blocks that end
// in `tail` (seven bytes) until one decrypts so, and whose checksum is wrong
// (as it would be for any such block). Deterministic: the candidates are
// counted up.
std::string FindEndBlock(const uint8_t salt[SALT_SIZE], const uint8_t tail[7], int flags) {
  DataCipher keys;
  keys.SetPassword(HEADER_PASSWORD, salt, false, false);
  for (uint32_t n = 0; n < 1u << 24; n++) {
    uint8_t stored[16] = {};
    memcpy(stored, &n, sizeof n);
    memcpy(stored + 9, tail, 7);
    uint8_t plain[16];
    Aes128 aes;
    aes.Setup(keys.Key, keys.Vector, false);
    aes.DecryptCbc(stored, plain, 16);
    if (plain[2] != BK_END || (plain[3] & 7) != flags) continue;
    const int length = plain[5] | plain[6] << 8;
    if (length < 7) continue;
    // A longer header would go on past the end of the file, where nothing
    // more is read: the checksum then covers the head alone.
    const int used = length <= 16 ? length : 7;
    const uint16_t sum = uint16_t(plain[0] | plain[1] << 8);
    if (sum == HeaderChecksum(plain + 2, size_t(used - 2))) continue;
    return std::string(reinterpret_cast<const char*>(salt), SALT_SIZE) +
           std::string(reinterpret_cast<const char*>(stored), 16);
  }
  ADD_FAILURE() << "no end block found";
  return std::string();
}

struct ZeroTailCase {
  std::string Label;
  int Flags;        // low three bits of the decrypted end block
  uint8_t Tail[7];  // its last seven stored bytes
  bool Forgiven;
};

class ZeroTail : public testing::TestWithParam<ZeroTailCase> {};

TEST_P(ZeroTail, OnlyAZeroTailForgivesTheEndBlock) {
  SKIP_UNLESS_MODULE_FITS();
  const ZeroTailCase& c = GetParam();
  CountingSalts salts;
  HeaderSealer sealer = CountingSealer(&salts);
  ArchiveBuild a(AF_ENCRYPTED_HEADERS);
  a.Sealer(&sealer);
  a.File("kept.txt", "extracted before the end block is read");
  a.Sealer(nullptr);
  const uint8_t endSalt[SALT_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2};
  a.Raw(FindEndBlock(endSalt, c.Tail, c.Flags));
  const size_t image = ModuleBytes().size();

  const Result r = RunSfx(a.Bytes(), {}, std::string(HEADER_PASSWORD) + "\n");
  const std::string lines = ExtractHead() + Extracted("kept.txt", a.PercentAfter(0, image));
  if (c.Forgiven) {
    EXPECT_EQ(r.Out, lines + "\nAll OK\n");
    EXPECT_EQ(r.Err, "\nEnter password for prog: ");
    EXPECT_EQ(r.Exit, 0);
  } else {
    // The run ends at the end block, after the entry before it is complete.
    EXPECT_EQ(r.Out, lines);
    EXPECT_EQ(r.Err, "\nEnter password for prog: " + CrcFailed(PROGRAM));
    EXPECT_EQ(r.Exit, 3);
  }
  EXPECT_EQ(r.Tree, std::vector<std::string>{"kept.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroTail,
    testing::Values(ZeroTailCase{"FlagAndZeroTail", XF_ZERO_TAIL, {0, 0, 0, 0, 0, 0, 0}, true},
                    ZeroTailCase{"FlagWithoutZeroTail", XF_ZERO_TAIL, {0, 0, 0, 0, 0, 0, 1}, false},
                    ZeroTailCase{"ZeroTailWithoutFlag", 0, {0, 0, 0, 0, 0, 0, 0}, false}),
    [](const testing::TestParamInfo<ZeroTailCase>& i) { return i.param.Label; });

// A sealed header that breaks the layout of its kind (too short for its
// fixed fields, or a name reaching past its end) is what a wrong password
// gives now and then: its checksum decides between the wrong-password end
// of the run and an ordinary corrupt header.
struct LayoutCase {
  std::string Label;
  std::optional<uint16_t> Length;
  std::optional<uint16_t> NameLength;
  bool BadChecksum;
};

class SealedLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(SealedLayout, ChecksumTellsAWrongPasswordFromDamage) {
  SKIP_UNLESS_MODULE_FITS();
  const LayoutCase& c = GetParam();
  CountingSalts salts;
  HeaderSealer sealer = CountingSealer(&salts);
  ArchiveBuild a(AF_ENCRYPTED_HEADERS);
  a.Sealer(&sealer);
  EntrySpec s = StoredFile("broken.txt", "data");
  s.Head.Length = c.Length;
  s.NameLength = c.NameLength;
  s.Head.BadChecksum = c.BadChecksum;
  a.Add(s, "data");
  a.End();
  const Result r = RunSfx(a.Bytes(), {}, std::string(HEADER_PASSWORD) + "\n");
  const std::string prompt = "\nEnter password for prog: ";
  if (c.BadChecksum) {
    EXPECT_EQ(r.Out, BANNER);
    EXPECT_EQ(r.Err, prompt + CrcFailed(PROGRAM));
  } else {
    EXPECT_EQ(r.Out, ExtractHead() + "\nNo files to extract\n");
    EXPECT_EQ(r.Err, prompt + "\n - the file header is corrupt");
  }
  EXPECT_EQ(r.Exit, 3);
  EXPECT_TRUE(r.Tree.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SealedLayout,
    testing::Values(LayoutCase{"ShortAndDamaged", 20, std::nullopt, false},
                    LayoutCase{"ShortAndWrongPassword", 20, std::nullopt, true},
                    LayoutCase{"LongNameAndDamaged", std::nullopt, 200, false},
                    LayoutCase{"LongNameAndWrongPassword", std::nullopt, 200, true}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return i.param.Label; });

}  // namespace
