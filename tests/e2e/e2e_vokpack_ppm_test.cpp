// vokpack --ppm and --method auto through the real module: files packed by
// the real vokpack at each order, with a model memory small enough that the
// model restarts, solid, mixed with LZ in one solid run, with a filter and
// encrypted, are tested and extracted by voksfx. Console text, exit code and
// extracted bytes must match exactly; the archive itself is read to check
// that each entry got the coder the options ask for (a PPM block starts with
// its top bit set, LZ tables with it clear).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e_extract_support.h"
#include "e2e_vokpack_support.h"
#include "pack/entry_coder.h"
#include "support/sample_data.h"

namespace {

using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

const char* const VOCABULARY[] = {"packer ", "module ", "context ", "order ",  "escape\n",
                                  "weight ", "state ",  "memory ",  "block ",  "x = 42;\n",
                                  "solid ",  "run ",    "filter ",  "window ", "model "};

// One word in five is followed by a number.
std::string Words(size_t size, uint32_t seed) {
  return voktest::AsText(voktest::Words(size, seed, VOCABULARY, 5, 10000));
}

// Phrases of 25 to 35 bytes repeated in random order: matches too short for
// the PPM coder's own, which LZ codes in a few bits and a low-order model
// cannot.
std::string Sentences(size_t size, uint32_t seed) {
  static const char* const lines[] = {
      "each file behind its header, ",    "the CRC patched afterwards; ",
      "a solid run keeps the window ",    "and the model from file to file, ",
      "a stored file starts afresh. ",    "The module finds the archive ",
      "behind its own executable, ",      "filters turn relative calls ",
      "into absolute ones; every value ", "is checked before it is used.\n",
  };
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    if (rng() % 4 == 0) out += std::to_string(rng() % 1000) + " ";
    out += lines[rng() % 10];
  }
  out.resize(size);
  return out;
}

// Mostly one byte: a coder with arithmetic coding wins clearly over one
// with Huffman codes, even at order 2.
std::string Skewed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, 'a');
  for (char& ch : out)
    if (rng() % 10 == 0) ch = char('b' + rng() % 25);
  return out;
}

std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& ch : out) ch = char(rng());
  return out;
}

// 16-bit samples of a slow ramp: the delta filter turns it into near zeros.
std::string Ramp(size_t samples) {
  std::string out;
  for (size_t i = 0; i < samples; i++) {
    const uint32_t v = uint32_t(i * 7 + (i * i) / 1000);
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
  }
  return out;
}

struct InputFile {
  std::string name;
  std::string data;
};

// Over 1 MiB of text (several of the packer's reads, and model restarts in
// 1 MB), a small text sharing its words, skewed, incompressible (stored) and
// empty files, and a ramp.
const std::vector<InputFile>& Inputs() {
  static const std::vector<InputFile> files = {
      {"long.txt", Sentences((1 << 20) + 100000, 1)},
      {"skew.bin", Skewed(150000, 2)},
      {"notes.txt", Sentences(40000, 3)},
      {"noise.bin", Noise(60000, 4)},
      {"empty", ""},
      {"ramp.bin", Ramp(80000)},
      {"more.txt", Sentences(200000, 5)},
  };
  return files;
}

struct EntryAt {
  std::string name;
  uint64_t start = 0, packed = 0;
  int method = 0;
  uint16_t flags = 0;
  int firstByte = -1;  // of the packed data; -1 when there is none
};

// The entries of an archive that starts with the marker at 0.
std::vector<EntryAt> Entries(const std::string& b) {
  std::vector<EntryAt> out;
  size_t pos = 7 + 13;
  while (pos + 7 <= b.size()) {
    const int kind = int(vokpacktest::Le(b, pos + 2, 1));
    const size_t length = vokpacktest::Le(b, pos + 5, 2);
    if (kind != 0x74 || length < 32 || pos + length > b.size()) break;
    EntryAt e;
    e.start = pos;
    e.flags = uint16_t(vokpacktest::Le(b, pos + 3, 2));
    e.packed = vokpacktest::Le(b, pos + 7, 4);
    e.method = int(vokpacktest::Le(b, pos + 25, 1));
    const size_t nameLength = vokpacktest::Le(b, pos + 26, 2);
    e.name = b.substr(pos + 32, nameLength);
    pos += length;
    if (e.packed > 0 && pos < b.size()) e.firstByte = uint8_t(b[pos]);
    pos += e.packed;
    out.push_back(e);
  }
  return out;
}

enum Coder { STORED, LZ, PPM };

Coder CoderOf(const EntryAt& e) {
  if (e.method == 0x30) return STORED;
  return (e.firstByte & 0x80) != 0 ? PPM : LZ;
}

// The console text with the progress figures a line shows while its entry
// is being read dropped, the last one (after the whole entry) kept: how often
// the figure changes on the way follows the module's input reads, not the
// packer.
std::string FinalFigures(const std::string& out) {
  // A figure: four backspaces and "%3d%".
  const auto figureAt = [&](size_t i) {
    return i + 8 <= out.size() && out.compare(i, 4, "\b\b\b\b") == 0 && out[i + 7] == '%';
  };
  std::string result;
  size_t i = 0;
  while (i < out.size()) {
    if (figureAt(i)) {
      // Dropped when another figure follows at once.
      if (figureAt(i + 8)) {
        i += 8;
        continue;
      }
    }
    result += out[i++];
  }
  return result;
}

struct Form {
  const char* label;
  std::vector<std::string> options;
  std::map<std::string, Coder> coders;  // expected per name; others any
  bool solid;
};

// Packs `files` with `options` into an archive and returns its bytes.
std::string PackInputs(const std::vector<std::string>& options,
                       const std::vector<InputFile>& files = Inputs()) {
  TempDir work;
  std::vector<std::string> args = options;
  args.push_back("out.vok");
  for (const InputFile& f : files) {
    EXPECT_TRUE(WriteFile(work / f.name, f.data));
    args.push_back(f.name);
  }
  const auto packed = vokpacktest::Vokpack(args, work.Path());
  EXPECT_EQ(packed.ExitCode, 0) << packed.Err;
  EXPECT_EQ(packed.Err, "");
  EXPECT_EQ(packed.Out, "");
  return ReadFile(work / "out.vok");
}

// Returns the entries of the archive.
std::vector<EntryAt> CheckForm(const Form& form, const std::vector<InputFile>& files = Inputs()) {
  SCOPED_TRACE(form.label);
  const std::string archive = PackInputs(form.options, files);
  const std::vector<EntryAt> entries = Entries(archive);
  EXPECT_EQ(entries.size(), files.size());
  if (entries.size() != files.size()) return entries;
  const bool solidFlag = (vokpacktest::Le(archive, 7 + 3, 2) & 0x08) != 0;
  EXPECT_EQ(solidFlag, form.solid);
  // Every packed entry continues the solid run, except the first and one
  // behind a stored file with data (the module's window never saw it).
  bool runStart = true;
  for (const EntryAt& e : entries) {
    if (CoderOf(e) == STORED) {
      runStart = runStart || e.packed > 0;
      continue;
    }
    EXPECT_EQ((e.flags & 0x10) != 0, form.solid && !runStart) << e.name;
    runStart = false;
  }
  for (const EntryAt& e : entries) {
    const auto want = form.coders.find(e.name);
    if (want != form.coders.end()) {
      EXPECT_EQ(CoderOf(e), want->second) << e.name;
    }
  }

  // The module's lines: the percentage after an entry is its header's start
  // plus its packed bytes, over the program's size.
  const uint64_t image = e2e::ModuleBytes().size();
  const uint64_t total = image + archive.size();
  std::string tested = e2e::TestHead(), extracted = e2e::ExtractHead();
  std::vector<std::string> names;
  for (const EntryAt& e : entries) {
    const int percent = int((image + e.start + e.packed) * 100 / total);
    tested += e2e::Tested(e.name, percent);
    extracted += e2e::Extracted(e.name, percent);
    names.push_back(e.name);
  }
  tested += "\nAll OK\n";
  extracted += "\nAll OK\n";

  const e2e::Result t = e2e::RunSfx(archive, {"-t"});
  EXPECT_EQ(FinalFigures(t.Out), tested);
  EXPECT_EQ(t.Err, "");
  EXPECT_EQ(t.Exit, 0);
  EXPECT_TRUE(t.Tree.empty());

  std::map<std::string, std::string> got;
  const e2e::Result x = e2e::RunSfx(archive, {}, "", nullptr, 0, [&](const voktest::TempDir& dir) {
    for (const InputFile& f : files) got[f.name] = ReadFile(dir / f.name);
  });
  EXPECT_EQ(FinalFigures(x.Out), extracted);
  EXPECT_EQ(x.Err, "");
  EXPECT_EQ(x.Exit, 0);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(x.Tree, sorted);
  for (const InputFile& f : files) EXPECT_TRUE(got[f.name] == f.data) << f.name;
  return entries;
}

const std::map<std::string, Coder> ALL_PPM = {
    {"long.txt", PPM}, {"skew.bin", PPM}, {"notes.txt", PPM}, {"noise.bin", STORED},
    {"empty", STORED}, {"ramp.bin", PPM}, {"more.txt", PPM},
};
// At order 2 LZ wins on the sentences, PPM on the skewed bytes.
const std::map<std::string, Coder> MIXED = {
    {"long.txt", LZ},      {"skew.bin", PPM}, {"notes.txt", LZ},
    {"noise.bin", STORED}, {"empty", STORED}, {"more.txt", LZ},
};
// In a solid run the incompressible file stays packed (it grows by little,
// and storing it would end the run).
std::map<std::string, Coder> InRun(std::map<std::string, Coder> coders) {
  coders.erase("noise.bin");
  return coders;
}

TEST(VokpackPpm, FormsRoundTripThroughTheModule) {
  SKIP_UNLESS_MODULE_FITS();
  const Form forms[] = {
      {"order 2", {"--ppm=2", "--no-solid"}, ALL_PPM, false},
      {"default order", {"--ppm", "--no-solid"}, ALL_PPM, false},
      {"order 16", {"--ppm=16", "--no-solid"}, ALL_PPM, false},
      {"order 64", {"--ppm=64", "--no-solid"}, ALL_PPM, false},
      {"restarts in 1 MB", {"--ppm=16", "--ppm-memory", "1", "--no-solid"}, ALL_PPM, false},
      {"solid", {"--ppm", "--solid"}, InRun(ALL_PPM), true},
      {"solid, order 64 in 1 MB", {"--ppm=64", "--ppm-memory=1", "--solid"}, InRun(ALL_PPM), true},
      {"solid with the delta filter",
       {"--ppm", "--solid", "--filter=delta:2"},
       InRun(ALL_PPM),
       true},
      {"auto", {"--ppm=2", "--method=auto", "--no-solid"}, MIXED, false},
      {"auto, solid run mixing LZ and PPM",
       {"--ppm=2", "--method=auto", "--solid"},
       InRun(MIXED),
       true},
      {"auto, solid, smallest LZ",
       {"--ppm=2", "--method=auto", "--solid", "-m5"},
       InRun(MIXED),
       true},
  };
  for (const Form& form : forms) CheckForm(form);
}

// With --ppm, a solid run codes a file that does not compress (here random
// bytes, as a .gz file is) with LZ, within the run: PPM would grow it by
// about 3%, past what a file of the run may grow before it is stored, and a
// stored file would end the run, so that its copy further on could not be
// matched and the model would start afresh. So both copies stay in the run,
// the second a few hundred bytes, and the texts around them PPM.
TEST(VokpackPpm, IncompressibleFilesKeepTheRunWithLz) {
  SKIP_UNLESS_MODULE_FITS();
  const std::string noise = Noise(200000, 9);
  // A text between the copies: an LZ entry right behind another may go on
  // with its tables, and its first byte then says nothing of its coder.
  const std::vector<InputFile> files = {
      {"a.txt", Sentences(150000, 10)},
      {"b.gz", noise},
      {"c.txt", Sentences(30000, 11)},
      {"d.gz", noise},
      {"e.bin", Noise(pack::INCOMPRESSIBLE_MIN - 1, 12)},  // too small to be judged
      {"f.txt", Sentences(120000, 13)},
  };
  const std::map<std::string, Coder> coders = {{"a.txt", PPM}, {"b.gz", LZ},   {"c.txt", PPM},
                                               {"d.gz", LZ},   {"e.bin", PPM}, {"f.txt", PPM}};
  for (const char* order : {"--ppm", "--ppm=16"}) {
    const Form form = {order, {order, "--solid"}, coders, true};
    const std::vector<EntryAt> entries = CheckForm(form, files);
    ASSERT_EQ(entries.size(), files.size());
    EXPECT_LT(entries[3].packed, noise.size() / 100) << order;
    // Coded as literals, the first copy grows by far less than the run allows.
    EXPECT_LT(entries[1].packed, noise.size() + noise.size() / 256) << order;
  }
}

// PPM goes through the filter: the ramp packs far smaller with delta:2.
TEST(VokpackPpm, FilterAppliesInFrontOfPpm) {
  const auto sizeOf = [](const std::string& filter) {
    const std::string archive = PackInputs({"--ppm", "--filter=" + filter});
    for (const EntryAt& e : Entries(archive))
      if (e.name == "ramp.bin") return e.packed;
    return uint64_t(0);
  };
  const uint64_t plain = sizeOf("none"), filtered = sizeOf("delta:2");
  ASSERT_GT(plain, 0u);
  ASSERT_GT(filtered, 0u);
  EXPECT_LT(filtered * 4, plain);
}

TEST(VokpackPpm, EncryptedPpmEntriesOpenWithThePassword) {
  SKIP_UNLESS_MODULE_FITS();
  TempDir work;
  const std::string data = Words(300000, 8);
  ASSERT_TRUE(WriteFile(work / "f.txt", data));
  ASSERT_TRUE(WriteFile(work / "pw", "secret\n"));
  const auto packed = vokpacktest::Vokpack(
      {"--ppm=8", "--solid", "--password-file", "pw", "out.vok", "f.txt"}, work.Path());
  ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
  const std::string archive = ReadFile(work / "out.vok");
  std::string got;
  const e2e::Result x = e2e::RunSfx(archive, {}, "secret\n", nullptr, 0,
                                    [&](const TempDir& dir) { got = ReadFile(dir / "f.txt"); });
  EXPECT_EQ(x.Err, "\nEnter password for f.txt: ");
  EXPECT_EQ(x.Exit, 0) << x.Out;
  EXPECT_TRUE(got == data);
  // The packed size is below the text's, so PPM was used under the encryption.
  const std::vector<EntryAt> entries = Entries(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_LT(entries[0].packed * 3, data.size());
}

// A model larger than the process may have is refused before the output
// exists; one that fits under the same limit packs.
TEST(VokpackPpm, ModelMemoryBeyondTheLimitIsRefusedUpFront) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
  struct Case {
    const char* megabytes;
    int exitCode;
    std::string err;
    std::vector<std::string> tree;
  };
  const Case cases[] = {
      {"256",
       1,
       "vokpack: not enough memory for a PPM model of 256 MB (try a smaller --ppm-memory)\n",
       {"f.txt"}},
      {"64", 0, "", {"f.txt", "out.vok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.megabytes);
    TempDir work;
    ASSERT_TRUE(WriteFile(work / "f.txt", Words(50000, 6)));
    voktest::ProcessOptions po;
    po.WorkDir = work.Path();
    // 160 MB of address space.
    const std::string command = std::string("ulimit -v 163840 && exec '") + VOK_VOKPACK +
                                "' --ppm --ppm-memory " + c.megabytes + " out.vok f.txt";
    const voktest::ProcessResult r = voktest::RunProcess("/bin/sh", {"-c", command}, po);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(vokpacktest::WithoutSummary(r.Err), c.err);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(voktest::ListTree(work.Path()), c.tree);
  }
}

}  // namespace
