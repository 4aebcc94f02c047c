// Archives encrypted by vokpack, extracted by the real module: stored, LZ
// and solid entries, with and without encrypted headers, the password given
// on standard input. Every run is compared whole: standard output (with the
// progress figure of each entry), standard error (the prompts and questions
// exactly as the user sees them), the exit code and the files.
//
// The progress figure needs each block's position. With encrypted headers
// those are found by decrypting the chain: the test walks it with the
// password, salt by salt, through the crypto layer (which its own tests pin
// against reference vectors).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto/data_cipher.h"
#include "e2e_vokpack_support.h"

namespace {

using namespace vokpacktest;
using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

const char* const PASSWORD = "open sesame";
const char* const BANNER = "\nVOK SFX archive";

struct Block {
  uint64_t Start = 0;   // in the program file, salt included
  uint64_t Packed = 0;  // packed bytes behind the header
  int Kind = 0;
  uint16_t Flags = 0;
  std::string Name;
};

// Walks the archive behind `image` bytes of module; headers after the
// archive header are decrypted when the archive header says so.
std::vector<Block> WalkBlocks(const std::string& file, size_t image, const char* password) {
  std::vector<Block> blocks;
  size_t pos = image + 7;
  const bool sealed = (Le(file, pos + 3, 2) & 0x0080) != 0;
  pos += 13;
  while (pos + 7 <= file.size()) {
    Block b;
    b.Start = pos;
    std::string h;
    size_t at = pos;
    if (sealed) {
      DataCipher cipher;
      cipher.SetPassword(password, reinterpret_cast<const uint8_t*>(file.data() + pos), false,
                         false);
      std::string first = file.substr(pos + 8, 16);
      cipher.DecryptInPlace(reinterpret_cast<uint8_t*>(&first[0]), 16);
      const size_t length = Le(first, 5, 2);
      const size_t padded = (length + 15) / 16 * 16;
      h = first + file.substr(pos + 24, padded - 16);
      cipher.DecryptInPlace(reinterpret_cast<uint8_t*>(&h[16]), padded - 16);
      h.resize(length);
      at = pos + 8 + padded;
    } else {
      h = file.substr(pos, Le(file, pos + 5, 2));
      at = pos + h.size();
    }
    b.Kind = int(Le(h, 2, 1));
    b.Flags = uint16_t(Le(h, 3, 2));
    if (b.Kind == 0x74 || b.Kind == 0x7A) {
      b.Packed = Le(h, 7, 4);
      b.Name = h.substr(32, Le(h, 26, 2));
    }
    blocks.push_back(b);
    if (b.Kind == 0x7B) break;
    pos = at + b.Packed;
  }
  return blocks;
}

std::string Pad56(const std::string& name) {
  return name.size() >= 56 ? name : name + std::string(56 - name.size(), ' ');
}

// The percentage shown once an entry's packed bytes are read.
std::string Percent(const Block& b, size_t fileSize) {
  char text[16];
  snprintf(text, sizeof text, "\b\b\b\b%3d%%", int((b.Start + b.Packed) * 100 / fileSize));
  return text;
}

std::string Prompt(const std::string& name) {
  return "\nEnter password for " + name + ": ";
}
std::string Question(const std::string& name) {
  return "\n" + name + " - use current password ? [Y]es, [N]o, [A]ll ";
}

struct Packed {
  std::string Program;  // the self-extracting program's bytes
  std::vector<Block> Entries;
};

// The files of every round trip, in the order they are packed: an empty file
// (never encrypted: there is nothing to hide), three texts that the LZ coder
// shrinks (the second and third continue a solid run) and random bytes that
// do not shrink (stored; as the last file of a solid run it starts a new one).
struct SourceFile {
  const char* Name;
  std::string Data;
};
std::vector<SourceFile> Sources() {
  std::string text;
  for (int i = 0; text.size() < 9000; i++) text += "line " + std::to_string(i * 37 % 1001) + "\n";
  return {{"empty", ""},
          {"a.txt", text},
          {"b.txt", text.substr(100) + "tail"},
          {"c.txt", "c:" + text.substr(0, 4000)},
          {"d.bin", Pattern(3000, 7)}};
}

Packed PackSources(const std::vector<std::string>& options) {
  TempDir src;
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--sfx", "--password-file", "pw", "prog"});
  for (const SourceFile& f : Sources()) {
    EXPECT_TRUE(WriteFile(src / f.Name, f.Data));
    args.push_back(f.Name);
  }
  EXPECT_TRUE(WriteFile(src / "pw", std::string(PASSWORD) + "\n"));
  const auto r = Vokpack(args, src.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  Packed p;
  p.Program = ReadFile(src / "prog");
  const size_t image = ReadFile(VOK_VOKSFX).size();
  for (const Block& b : WalkBlocks(p.Program, image, PASSWORD))
    if (b.Kind == 0x74) p.Entries.push_back(b);
  return p;
}

struct Outcome {
  voktest::ProcessResult R;
  std::vector<std::string> Tree;
  std::vector<std::string> Contents;  // of the Sources() names that exist, in order
};

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
  TempDir dir;
  EXPECT_TRUE(WriteFile(dir / "prog", program));
  chmod((dir / "prog").c_str(), 0755);
  voktest::ProcessOptions po;
  po.WorkDir = dir.Path();
  po.Argv0 = "prog";
  po.Input = input;
  Outcome run;
  run.R = voktest::RunProcess(dir / "prog", args, po);
  for (const std::string& p : voktest::ListTree(dir.Path()))
    if (p != "prog") run.Tree.push_back(p);
  for (const SourceFile& f : Sources()) {
    struct stat st;
    if (stat((dir / f.Name).c_str(), &st) == 0) run.Contents.push_back(ReadFile(dir / f.Name));
  }
  return run;
}

struct Form {
  const char* Label;
  std::vector<std::string> Options;
  bool Solid;
  bool Headers;
  std::string Input;
  std::string Err;  // what the questions look like
};

TEST(EncryptionPacked, RoundTripsThroughTheModule) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  const std::string pw = std::string(PASSWORD) + "\n";
  const Form forms[] = {
      // Non-solid: the first encrypted entry asks, each later one confirms
      // (Yes, Enter and All here; No with the password again, Yes, and the
      // end of input, which keeps it, there).
      {"stored",
       {"-m0", "--no-solid"},
       false,
       false,
       pw + "y\n\na\n",
       Prompt("a.txt") + Question("b.txt") + Question("c.txt") + Question("d.bin")},
      {"lz",
       {"-m3", "--no-solid"},
       false,
       false,
       pw + "n\n" + pw + "y\n",
       Prompt("a.txt") + Question("b.txt") + Prompt("b.txt") + Question("c.txt") +
           Question("d.bin")},
      // Solid: only the entries that start a run confirm the password.
      {"solid lz", {"--solid"}, true, false, pw + "y\n", Prompt("a.txt") + Question("d.bin")},
      // One question for the headers; the entries take the same password.
      {"headers", {"--encrypt-headers", "-m5", "--no-solid"}, false, true, pw, Prompt("prog")},
      {"solid headers", {"--encrypt-headers", "--solid"}, true, true, pw, Prompt("prog")},
  };
  const std::vector<SourceFile> sources = Sources();
  for (const Form& form : forms) {
    SCOPED_TRACE(form.Label);
    const Packed p = PackSources(form.Options);
    ASSERT_EQ(p.Entries.size(), sources.size());
    // The packer's side: every non-empty file encrypted and salted, its
    // packed size whole cipher blocks; the empty file left alone.
    for (size_t i = 0; i < sources.size(); i++) {
      const bool hasData = !sources[i].Data.empty();
      EXPECT_EQ((p.Entries[i].Flags & 0x0404) != 0, hasData) << i;
      EXPECT_EQ(p.Entries[i].Packed % 16, 0u) << i;
    }
    // b.txt and c.txt continue the run a.txt starts; d.bin, stored, does not.
    for (size_t i : {2, 3}) EXPECT_EQ((p.Entries[i].Flags & 0x0010) != 0, form.Solid) << i;
    EXPECT_EQ(p.Entries[4].Flags & 0x0010, 0);
    // Behind encrypted headers no name stands in the clear.
    EXPECT_EQ(form.Headers, p.Program.find("a.txt") == std::string::npos);

    const Outcome run = RunProgram(p.Program, {}, form.Input);
    std::string out = std::string(BANNER) + "\n\nExtracting from prog\n";
    for (const Block& b : p.Entries)
      out += "\nExtracting  " + Pad56(b.Name) + "     " + Percent(b, p.Program.size()) +
             "\b\b\b\b\b  OK ";
    out += "\nAll OK\n";
    EXPECT_EQ(run.R.Out, out);
    EXPECT_EQ(run.R.Err, form.Err);
    EXPECT_EQ(run.R.ExitCode, 0);
    ASSERT_EQ(run.Contents.size(), sources.size());
    for (size_t i = 0; i < sources.size(); i++)
      EXPECT_TRUE(run.Contents[i] == sources[i].Data) << sources[i].Name;
  }
}

// A wrong password gives each encrypted entry the CRC message, and none of
// them is left on disk; the empty file, not encrypted, is extracted.
TEST(EncryptionPacked, WrongEntryPasswordLeavesNoFile) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  const Packed p = PackSources({"--solid"});
  ASSERT_EQ(p.Entries.size(), 5u);
  const Outcome run = RunProgram(p.Program, {}, "not it\ny\n");
  std::string out = std::string(BANNER) + "\n\nExtracting from prog\n";
  std::string err = Prompt("a.txt");
  for (const Block& b : p.Entries) {
    out += "\nExtracting  " + Pad56(b.Name) + "     " + Percent(b, p.Program.size());
    if (b.Name == "empty") {
      out += "\b\b\b\b\b  OK ";
    } else {
      if (b.Name == "d.bin") err += Question("d.bin");
      err += "\nEncrypted file:  CRC failed in " + b.Name + " (password incorrect ?)";
    }
  }
  out += "\nTotal errors: 4\n";
  EXPECT_EQ(run.R.Out, out);
  EXPECT_EQ(run.R.Err, err);
  EXPECT_EQ(run.R.ExitCode, 3);
  EXPECT_EQ(run.Tree, std::vector<std::string>{"empty"});
}

// Encrypted headers: a wrong password, or none at all (the input ends at the
// prompt), stops the run at the first header, before anything is written.
TEST(EncryptionPacked, WrongHeaderPasswordEndsTheRun) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  const Packed p = PackSources({"--encrypt-headers"});
  const char* const inputs[] = {"open sesam\n", "open sesame!\n", ""};
  for (const char* input : inputs) {
    for (const char* command : {"", "-t", "-v"}) {
      SCOPED_TRACE(std::string(input) + command);
      std::vector<std::string> args;
      if (command[0] != 0) args.push_back(command);
      const Outcome run = RunProgram(p.Program, args, input);
      EXPECT_EQ(run.R.Out, BANNER);
      EXPECT_EQ(run.R.Err,
                Prompt("prog") + "\nEncrypted file:  CRC failed in prog (password incorrect ?)");
      EXPECT_EQ(run.R.ExitCode, 3);
      EXPECT_TRUE(run.Tree.empty());
    }
  }
}

// Behind encrypted headers the comment is encrypted as well, and shown once
// the password is known; without them it stays readable, as it is shown
// before any password is asked for.
TEST(EncryptionPacked, CommentFollowsTheHeaders) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  for (const bool headers : {true, false}) {
    SCOPED_TRACE(headers);
    TempDir src;
    const std::string comment = "Read me first: a comment line kept apart from the files";
    ASSERT_TRUE(WriteFile(src / "note", comment));
    ASSERT_TRUE(WriteFile(src / "pw", PASSWORD));  // no line feed: the whole file
    ASSERT_TRUE(WriteFile(src / "f.txt", "the file"));
    std::vector<std::string> args = {"--sfx", "-m0", "--comment", "note", "--password-file", "pw"};
    if (headers) args.push_back("--encrypt-headers");
    args.insert(args.end(), {"prog", "f.txt"});
    const auto packed = Vokpack(args, src.Path());
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
    const std::string program = ReadFile(src / "prog");
    EXPECT_EQ(program.find(comment) == std::string::npos, headers);

    const Outcome run = RunProgram(program, {"-t"}, std::string(PASSWORD) + "\n");
    const size_t image = ReadFile(VOK_VOKSFX).size();
    const std::vector<Block> blocks = WalkBlocks(program, image, PASSWORD);
    ASSERT_EQ(blocks.size(), 3u);  // comment, file, end
    EXPECT_EQ(blocks[0].Flags & 0x0004, headers ? 0x0004 : 0);
    EXPECT_EQ(run.R.Out, std::string(BANNER) + "\n\nTesting archive prog\n\n" + comment + "\n" +
                             "\nTesting     " + Pad56("f.txt") + "     " +
                             Percent(blocks[1], program.size()) + "\b\b\b\b\b  OK \nAll OK\n");
    EXPECT_EQ(run.R.Err, Prompt(headers ? "prog" : "f.txt"));
    EXPECT_EQ(run.R.ExitCode, 0);
  }
}

// An encrypted entry split over volumes: each volume holds a piece of the
// one CBC chain, and the module decrypts across the boundaries. Stored
// (random bytes) and LZ-packed (text); the first volume, which carries the
// module, leaves room for 12,000 bytes of archive.
TEST(EncryptionPacked, EncryptedEntryAcrossVolumes) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  std::string text;
  for (int i = 0; text.size() < 200000; i++)
    text += std::to_string(uint32_t(i) * 2654435761u % 100003) + (i % 9 == 0 ? "\n" : " ");
  struct Case {
    const char* Label;
    const char* Level;
    std::string Data;
  };
  const Case cases[] = {{"stored", "-m0", Pattern(40000, 3)}, {"lz", "-m3", text}};
  const size_t image = ReadFile(VOK_VOKSFX).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TempDir src;
    ASSERT_TRUE(WriteFile(src / "pw", std::string(PASSWORD) + "\n"));
    ASSERT_TRUE(WriteFile(src / "a.txt", c.Data));
    const auto packed = Vokpack({"--sfx", c.Level, "--volume-size", std::to_string(image + 12000),
                                 "--password-file", "pw", "prog", "a.txt"},
                                src.Path());
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
    TempDir run;
    std::vector<std::string> volumes;
    for (const std::string& name : voktest::ListTree(src.Path())) {
      if (name.compare(0, 9, "prog.part") != 0) continue;
      volumes.push_back(name);
      ASSERT_TRUE(WriteFile(run / name, ReadFile(src / name)));
    }
    ASSERT_GE(volumes.size(), 2u);
    chmod((run / "prog.part1.sfx").c_str(), 0755);
    voktest::ProcessOptions po;
    po.WorkDir = run.Path();
    po.Argv0 = "prog.part1.sfx";
    po.Input = std::string(PASSWORD) + "\n";
    const auto r = voktest::RunProcess(run / "prog.part1.sfx", {}, po);
    // No percentage is shown for a volume of a set.
    std::string out = std::string(BANNER) + "\n\nExtracting from prog.part1.sfx\n" +
                      "\nExtracting  " + Pad56("a.txt") + "     ";
    for (size_t v = 2; v <= volumes.size(); v++)
      out += "\n\nExtracting from prog.part" + std::to_string(v) + ".vok\n\n...         " +
             Pad56("a.txt") + "     ";
    out += "\b\b\b\b\b  OK \nAll OK\n";
    EXPECT_EQ(r.Out, out);
    EXPECT_EQ(r.Err, Prompt("a.txt"));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(ReadFile(run / "a.txt") == c.Data);
  }
}

}  // namespace
