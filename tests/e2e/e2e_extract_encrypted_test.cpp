// Encrypted entries and encrypted headers through the real module: the
// password questions answered on standard input, a wrong password, and the
// end of input at "use current password ?".
#include <gtest/gtest.h>

#include "crypto/data_cipher.h"
#include "e2e_extract_support.h"

using namespace e2e;
using namespace pack;

namespace {

// Encrypts entry data, and in some tests the headers too, with DataCipher, then answers the
// module's questions through standard input. AddEncrypted prepares one entry; SealedArchive also
// hooks SealEncrypt and SealSalt into the writer through a HeaderSealer. The prompts go to the
// error stream and are compared in full, so a question too many or too few fails a test just as a
// wrong result does.
const char* const PASSWORD = "secret";

// AES-128-CBC under the key derived from password and salt, the data padded
// with zeros to whole blocks.
std::string Encrypt(const std::string& password, const std::string& salt, std::string data) {
  // Rounds up to a multiple of 16: the 19 bytes of "the plain text of a" become (19 + 15) & ~15 =
  // 32, while a size that is already a multiple stays as it is.
  data.resize((data.size() + 15) & ~size_t(15), '\0');
  DataCipher cipher;
  // Only a pointer is handed over, so the salt must hold SALT_SIZE bytes; a shorter string would
  // be read past its end.
  cipher.SetPassword(password.c_str(), reinterpret_cast<const uint8_t*>(salt.data()), true, false);
  std::string out(data.size(), '\0');
  cipher.Cipher.EncryptCbc(reinterpret_cast<const uint8_t*>(data.data()),
                           reinterpret_cast<uint8_t*>(&out[0]), data.size());
  return out;
}

// A stored entry whose data is encrypted with PASSWORD.
void AddEncrypted(ArchiveBuild& a, const std::string& name, const std::string& plain,
                  const std::string& salt) {
  EntrySpec s = StoredFile(name, plain);
  s.Flags = EF_ENCRYPTED;
  s.Version = 29;
  s.Salt = salt;
  // Size and CRC describe the plain text, not the padded cipher text. The size lets the zeros at
  // the end be left out of the file, and the CRC is what gives a wrong password away.
  s.Size = plain.size();
  s.DataCrc = DataCrc32(plain.data(), plain.size());
  a.Add(s, Encrypt(PASSWORD, salt, plain));
}

std::string PasswordPrompt(const std::string& name) {
  return "\nEnter password for " + name + ": ";
}

TEST(Encrypted, RightPasswordExtracts) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  AddEncrypted(a, "a.txt", "the plain text of a", "saltsalt");
  a.End();
  const Result r = RunSfx(a.Bytes(), {}, "secret\n", nullptr, 0, [](const voktest::TempDir& d) {
    EXPECT_EQ(voktest::ReadFile(d / "a.txt"), "the plain text of a");
  });
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("a.txt", a.PercentAfter(0, ModuleBytes().size())) +
                       "\nAll OK\n");
  EXPECT_EQ(r.Err, PasswordPrompt("a.txt"));
  EXPECT_EQ(r.Exit, 0);
}

TEST(Encrypted, WrongPasswordLeavesNoFile) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  AddEncrypted(a, "a.txt", "the plain text of a", "saltsalt");
  a.End();
  const Result r = RunSfx(a.Bytes(), {}, "wrong\n");
  // The password is found wrong only once the data has been decoded, so the entry's line has
  // already been started; StartedLine stands here instead of Extracted.
  EXPECT_EQ(r.Out,
            ExtractHead() +
                StartedLine("Extracting  ", "a.txt", a.PercentAfter(0, ModuleBytes().size())) +
                "\nTotal errors: 1\n");
  EXPECT_EQ(r.Err, PasswordPrompt("a.txt") +
                       "\nEncrypted file:  CRC failed in a.txt (password incorrect ?)");
  EXPECT_EQ(r.Exit, 3);
  EXPECT_TRUE(r.Tree.empty());
}

// Input is the whole of standard input: its first line answers the prompt for one.txt, and the
// rest serves the questions for the two later entries.
struct ReuseCase {
  std::string Label;
  std::string Input;
  std::string Err;  // after the first prompt
};

class PasswordReuse : public testing::TestWithParam<ReuseCase> {};

// Each entry has its own salt, so keeping the password still means deriving a new key for every
// entry.
TEST_P(PasswordReuse, SecondEntryAsksAboutTheCurrentPassword) {
  SKIP_UNLESS_MODULE_FITS();
  const ReuseCase& c = GetParam();
  ArchiveBuild a;
  AddEncrypted(a, "one.txt", "first secret text", "salt0001");
  AddEncrypted(a, "two.txt", "second secret text", "salt0002");
  AddEncrypted(a, "three.txt", "third secret text", "salt0003");
  a.End();
  const size_t image = ModuleBytes().size();
  const Result r = RunSfx(a.Bytes(), {}, c.Input);
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("one.txt", a.PercentAfter(0, image)) +
                       Extracted("two.txt", a.PercentAfter(1, image)) +
                       Extracted("three.txt", a.PercentAfter(2, image)) + "\nAll OK\n");
  EXPECT_EQ(r.Err, PasswordPrompt("one.txt") + c.Err);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Tree, (std::vector<std::string>{"one.txt", "three.txt", "two.txt"}));
}

// One string per entry, so that a case can leave a question out: after "a" at two.txt, Q3 must not
// appear.
const std::string Q2 = "\ntwo.txt - use current password ? [Y]es, [N]o, [A]ll ";
const std::string Q3 = "\nthree.txt - use current password ? [Y]es, [N]o, [A]ll ";

// In the third case "secret" opens one.txt, "n" at Q2 brings a new password prompt for two.txt,
// the second "secret" answers that, and "y" answers Q3.
INSTANTIATE_TEST_SUITE_P(Cases, PasswordReuse,
                         testing::Values(ReuseCase{"YesEachTime", "secret\ny\ny\n", Q2 + Q3},
                                         ReuseCase{"AllOnce", "secret\na\n", Q2},
                                         ReuseCase{"NoThenTheSamePassword",
                                                   "secret\nn\nsecret\ny\n",
                                                   Q2 + PasswordPrompt("two.txt") + Q3},
                                         // The end of input keeps the password.
                                         ReuseCase{"EndOfInputKeepsIt", "secret\n", Q2 + Q3}),
                         [](const testing::TestParamInfo<ReuseCase>& i) { return i.param.Label; });

// Reaches both callbacks as an untyped pointer and is cast back there. Salts counts the salts
// handed out, which makes them differ without any randomness.
struct SealContext {
  std::string Password;
  int Salts = 0;
};

// Works in place, with data as both input and output, and adds no padding, so size must already be
// a whole number of cipher blocks. The SetPassword flags must match those in Encrypt, since one
// password has to open headers and entries alike.
void SealEncrypt(void* context, const uint8_t salt[SALT_SIZE], uint8_t* data, size_t size) {
  const SealContext* c = static_cast<const SealContext*>(context);
  DataCipher cipher;
  cipher.SetPassword(c->Password.c_str(), salt, true, false);
  cipher.Cipher.EncryptCbc(data, data, size);
}

void SealSalt(void* context, uint8_t salt[SALT_SIZE]) {
  SealContext* c = static_cast<SealContext*>(context);
  c->Salts++;
  // The first salt starts 31, 32, 33 and the second 62, 63, 64. The values wrap at 256, and as 31
  // is odd the starting byte repeats only after 256 salts.
  for (int i = 0; i < SALT_SIZE; i++) salt[i] = uint8_t(c->Salts * 31 + i);
}

// Headers sealed with `password`; the entries' data with PASSWORD.
std::string SealedArchive(const std::string& password, ArchiveBuild& a) {
  // Static, so the salt counter runs on from one archive to the next within the process; only the
  // password is set anew.
  static SealContext context;
  context.Password = password;
  HeaderSealer sealer;
  sealer.Encrypt = SealEncrypt;
  sealer.MakeSalt = SealSalt;
  sealer.Context = &context;
  // Set before the first entry is added and cleared only after End, so that every header written
  // in between is sealed.
  a.Sealer(&sealer);
  AddEncrypted(a, "hidden.txt", "behind sealed headers", "saltsalt");
  a.File("plain.txt", "not encrypted itself");
  a.End();
  // The sealer is a local variable, so the writer must let go of its address before this function
  // returns; the callers go on using the archive for PercentAfter.
  a.Sealer(nullptr);
  return a.Bytes();
}

TEST(EncryptedHeaders, OnePasswordOpensHeadersAndEntries) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a(AF_ENCRYPTED_HEADERS);
  const std::string bytes = SealedArchive(PASSWORD, a);
  const size_t image = ModuleBytes().size();
  const Result r = RunSfx(bytes, {}, "secret\n", nullptr, 0, [](const voktest::TempDir& d) {
    EXPECT_EQ(voktest::ReadFile(d / "hidden.txt"), "behind sealed headers");
    EXPECT_EQ(voktest::ReadFile(d / "plain.txt"), "not encrypted itself");
  });
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("hidden.txt", a.PercentAfter(0, image)) +
                       Extracted("plain.txt", a.PercentAfter(1, image)) + "\nAll OK\n");
  // Asked once, for the headers; the entries take the same password.
  EXPECT_EQ(r.Err, PasswordPrompt(PROGRAM));
  EXPECT_EQ(r.Exit, 0);
}

TEST(EncryptedHeaders, WrongPasswordEndsTheRun) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a(AF_ENCRYPTED_HEADERS);
  const std::string bytes = SealedArchive(PASSWORD, a);
  const Result r = RunSfx(bytes, {}, "wrong\n");
  // ExtractHead goes on after the banner, but here the run ends before anything more is printed.
  // The error names the program, as no entry name could be read yet.
  EXPECT_EQ(r.Out, std::string(BANNER));
  EXPECT_EQ(r.Err, PasswordPrompt(PROGRAM) +
                       "\nEncrypted file:  CRC failed in prog (password incorrect ?)");
  EXPECT_EQ(r.Exit, 3);
  EXPECT_TRUE(r.Tree.empty());
}

TEST(EncryptedHeaders, ListingAsksForThePassword) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a(AF_ENCRYPTED_HEADERS);
  const std::string bytes = SealedArchive(PASSWORD, a);
  const Result r = RunSfx(bytes, {"-v"}, "secret\n");
  // The star marks an entry whose data is encrypted. plain.txt sits behind a sealed header too,
  // but its own data is not encrypted, so it gets a space.
  EXPECT_NE(r.Out.find("\n*hidden.txt\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\n plain.txt\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err, PasswordPrompt(PROGRAM));
  EXPECT_EQ(r.Exit, 0);
}

}  // namespace
