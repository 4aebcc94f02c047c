// Hostile archives for the end-to-end robustness tests: one small archive per
// feature, made by our own packer (vokpack, and the PPM encoder in process),
// then cut short or damaged and run through the real module.
//
// A feature's archive is a list of pieces: the self-extracting program (the
// module followed by the archive) and, for a volume set, the further volumes.
// Only the archive bytes of a piece are ever cut or changed; the module in
// front stays intact.
//
// Every run is judged by the same rules, whatever the bytes were:
// - the program ends by itself within the time limit, with one of its own
//   exit codes (never a signal);
// - standard error carries no sanitizer report;
// - nothing appears outside the run's directory (it runs in work/ inside a
//   fresh directory, and that directory must hold nothing else afterwards);
// - every regular file left in work/ is one the program reported as
//   extracted OK (a damaged or unfinished file is removed).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_extract_support.h"
#include "e2e_vokpack_support.h"
#include "pack/archive_writer.h"
#include "pack/ppm_encoder.h"
#include "support/run_process.h"
#include "support/sample_data.h"

namespace hostile {

const char* const PASSWORD = "fuzz";

struct Piece {
  std::string Name;     // file name in the run's directory
  std::string Prefix;   // the module in front of the archive (first piece only)
  std::string Archive;  // the bytes that may be cut or changed
};

struct Feature {
  std::string Name;
  std::vector<Piece> Pieces;  // Pieces[0] is the program that is run
  std::string Input;          // standard input (the password where one is asked)
  bool EncryptedHeaders = false;
};

// A small deterministic generator, so that every run damages the same bytes.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return uint32_t(state_ >> 16);
  }
  size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  uint64_t state_;
};

// Where a block starts and how long its header is, read from the plain
// layout (nothing for encrypted headers): the block chain from the marker.
struct Block {
  size_t Start = 0;
  size_t HeaderLength = 0;
};

inline uint64_t Le(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}

inline std::vector<Block> Blocks(const std::string& archive) {
  std::vector<Block> blocks;
  const size_t marker = archive.find(std::string("Vok!\x1A\x07\x00", 7));
  if (marker == std::string::npos) return blocks;
  blocks.push_back({marker, 7});
  size_t pos = marker + 7;
  while (pos + 7 <= archive.size()) {
    const int kind = int(Le(archive, pos + 2, 1));
    const uint16_t flags = uint16_t(Le(archive, pos + 3, 2));
    const size_t length = Le(archive, pos + 5, 2);
    if (length < 7 || pos + length > archive.size()) break;
    blocks.push_back({pos, length});
    uint64_t follow = 0;
    if ((kind == 0x74 || kind == 0x7A) && length >= 32) {
      follow = Le(archive, pos + 7, 4);
      if ((flags & 0x100) && length >= 40) follow |= Le(archive, pos + 32, 4) << 32;
    } else if ((flags & 0x8000) && length >= 11) {
      follow = Le(archive, pos + 7, 4);
    }
    if (follow > archive.size() - pos - length) break;
    pos += length + size_t(follow);
    if (kind == 0x7B) break;
  }
  return blocks;
}

// --- building the features ----------------------------------------------

inline std::string Words(size_t size, uint32_t seed) {
  static const char* const vocabulary[] = {"archive ", "volume ", "header ", "window ", "filter\n",
                                           "match ",   "table ",  "vok ",    "entry ",  "x = 7;\n"};
  return voktest::AsText(voktest::LcgWords(size, seed, vocabulary));
}

// The tree every packed feature holds: text, x86-like code, a sample ramp, a
// name with a wide twin, nested and empty directories.
inline void MakeTree(const std::string& in) {
  vokpacktest::MakeDir(in);
  vokpacktest::MakeDir(in + "/dir");
  vokpacktest::MakeDir(in + "/dir/sub");
  vokpacktest::MakeDir(in + "/empty");
  voktest::WriteFile(in + "/text.txt", Words(3000, 1));
  std::string code;
  for (int i = 0; i < 60; i++)
    code += std::string("\xE8\x10\x00\x00\x00\x90\x90\xE9\x20\x00\x00\x00", 12);
  voktest::WriteFile(in + "/dir/code.bin", code);
  std::string ramp;
  for (int i = 0; i < 600; i++) ramp += char(i / 3);
  voktest::WriteFile(in + "/dir/sub/ramp.raw", ramp);
  voktest::WriteFile(in + "/dir/caf\xC3\xA9.txt", "caf\xC3\xA9\n");
}

// Packs `in` with vokpack and the options; the archive bytes (empty on failure).
inline std::string Packed(const voktest::TempDir& dir, std::vector<std::string> options,
                          const std::vector<std::string>& paths = {"in"}) {
  const std::string out = dir.Path() + "/packed.vok";
  std::vector<std::string> args = {"-q"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out);
  args.insert(args.end(), paths.begin(), paths.end());
  const voktest::ProcessResult r = vokpacktest::Vokpack(args, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::string bytes = voktest::ReadFile(out);
  unlink(out.c_str());
  return bytes;
}

inline Feature Single(const std::string& name, const std::string& archive,
                      const std::string& input = "") {
  Feature f;
  f.Name = name;
  f.Pieces.push_back({e2e::PROGRAM, e2e::ModuleBytes(), archive});
  f.Input = input;
  return f;
}

inline std::string PpmArchive() {
  const std::string a = Words(6000, 3), b = Words(3000, 4);
  PpmEncodeOptions options;
  options.Megabytes = 1;
  options.Order = 4;
  std::vector<uint8_t> packed;
  PpmEncoder encoder(&packed);
  e2e::ArchiveBuild archive(pack::AF_SOLID);
  const std::string* data[] = {&a, &b};
  const char* names[] = {"a.txt", "sub\\b.txt"};
  for (int i = 0; i < 2; i++) {
    packed.clear();
    if (!PpmPackEntry(encoder, reinterpret_cast<const uint8_t*>(data[i]->data()), data[i]->size(),
                      options, i > 0))
      return "";
    pack::EntrySpec desc;
    desc.Name = names[i];
    desc.Method = '3';
    desc.Version = pack::VERSION_PACKED;
    desc.Size = data[i]->size();
    desc.DataCrc = pack::DataCrc32(data[i]->data(), data[i]->size());
    if (i > 0) desc.Flags = pack::EF_SOLID;
    archive.Add(desc, std::string(packed.begin(), packed.end()));
  }
  archive.End();
  return archive.Bytes();
}

// A set of three volumes, the first the program itself.
inline Feature VolumeSet(const voktest::TempDir& dir) {
  Feature f;
  f.Name = "volumes";
  const size_t module = e2e::ModuleBytes().size();
  const size_t volume = (module + 6000) / 1024 * 1024 + 1024;
  voktest::WriteFile(dir / "in/big.bin", Words(2 * volume - module, 9));
  vokpacktest::MakeDir(dir / "vol");
  const voktest::ProcessResult r = vokpacktest::Vokpack(
      {"-q", "--sfx", "-m0", "--volume-size", std::to_string(volume), dir / "vol/set", "in"},
      dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  unlink((dir / "in/big.bin").c_str());
  for (const std::string& name : voktest::ListTree(dir / "vol")) {
    const std::string bytes = voktest::ReadFile(dir / ("vol/" + name));
    Piece p;
    p.Name = name;
    if (name.find(".part1.") != std::string::npos) {
      EXPECT_EQ(bytes.compare(0, module, e2e::ModuleBytes()), 0);
      p.Prefix = bytes.substr(0, module);
      p.Archive = bytes.substr(module);
      f.Pieces.insert(f.Pieces.begin(), p);
    } else {
      p.Archive = bytes;
      f.Pieces.push_back(p);
    }
  }
  EXPECT_GE(f.Pieces.size(), 3u);
  return f;
}

// Every feature by name; built once per test process.
inline const std::vector<Feature>& Features() {
  static const std::vector<Feature> features = [] {
    std::vector<Feature> all;
    voktest::TempDir dir;
    MakeTree(dir / "in");
    voktest::WriteFile(dir / "pw", std::string(PASSWORD) + "\n");
    voktest::WriteFile(dir / "comment.txt", "A comment\r\nover two lines\r\n");
    all.push_back(Single("stored", Packed(dir, {"-m0", "--no-solid"})));
    all.push_back(Single("lz", Packed(dir, {"-m3", "--no-solid"})));
    all.push_back(Single("solid", Packed(dir, {"-m5", "--solid"})));
    all.push_back(Single("x86", Packed(dir, {"--filter", "x86"})));
    all.push_back(Single("delta", Packed(dir, {"--filter", "delta:3", "--solid"})));
    all.push_back(Single("comment", Packed(dir, {"--comment", "comment.txt"})));
    const std::string input = std::string(PASSWORD) + "\n";
    all.push_back(
        Single("encrypted",
               Packed(dir, {"--password-file", "pw", "--no-solid"}, {"in/text.txt", "in/dir/sub"}),
               input));
    Feature headers =
        Single("encrypted_headers",
               Packed(dir, {"--password-file", "pw", "--encrypt-headers"}, {"in/text.txt"}), input);
    headers.EncryptedHeaders = true;
    all.push_back(headers);
    all.push_back(Single("ppm", PpmArchive()));
    all.push_back(VolumeSet(dir));
    return all;
  }();
  return features;
}

inline const Feature& FeatureNamed(const std::string& name) {
  for (const Feature& f : Features())
    if (f.Name == name) return f;
  ADD_FAILURE() << "no feature " << name;
  return Features().front();
}

// --- running and judging --------------------------------------------------

const double TIME_LIMIT_SECONDS = 60;

inline bool IsExitCode(int code) {
  for (int c : {0, 1, 2, 3, 5, 7, 8, 9, 255})
    if (code == c) return true;
  return false;
}

inline bool HasSanitizerReport(const std::string& err) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                           "runtime error:", "SUMMARY: "})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

// The names of the files the program reported as extracted OK: the text of
// each "Extracting" line up to the progress figure, whose last state is OK.
// A split entry goes on in a "..." line after each volume switch; its OK is
// for the file its "Extracting" line opened. Names are turned into the
// system's form ('\\' to '/', runs of separators as one).
inline std::set<std::string> ReportedOk(const std::string& out) {
  std::set<std::string> ok;
  std::string opened;
  size_t at = 0;
  while ((at = out.find('\n', at)) != std::string::npos) {
    const size_t from = at + 1 + 12;
    const bool extracting = out.compare(at + 1, 12, "Extracting  ") == 0;
    const bool continued = out.compare(at + 1, 12, "...         ") == 0;
    at++;
    if (!extracting && !continued) continue;
    size_t end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(from, end - from);
    if (extracting) {
      const size_t figure = line.find("     ");
      std::string name = line.substr(0, figure == std::string::npos ? line.size() : figure);
      const size_t exact = line.find("     \b");
      if (exact != std::string::npos && exact >= name.size()) name = line.substr(0, exact);
      while (!name.empty() && name.back() == ' ') name.pop_back();  // the padding to 56
      std::replace(name.begin(), name.end(), '\\', '/');
      name.erase(std::unique(name.begin(), name.end(),
                             [](char a, char b) { return a == '/' && b == '/'; }),
                 name.end());
      opened = name;
    }
    if (line.size() >= 5 && line.compare(line.size() - 5, 5, "  OK ") == 0) ok.insert(opened);
  }
  return ok;
}

inline std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// A file's name as the console shows it: control bytes as '?'.
inline std::string ShownForm(std::string s) {
  for (char& c : s)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
  return s;
}

// Runs the feature's pieces (as changed by the caller) with `args` and checks
// the rules above; `what` names the damage in failure messages.
inline void RunAndJudge(const Feature& feature, const std::vector<std::string>& archives,
                        const std::vector<std::string>& args, const std::string& what) {
  voktest::TempDir outer;
  const std::string work = outer / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  std::set<std::string> own;
  for (size_t i = 0; i < feature.Pieces.size(); i++) {
    const Piece& p = feature.Pieces[i];
    ASSERT_TRUE(voktest::WriteFile(work + "/" + p.Name, p.Prefix + archives[i]));
    own.insert(p.Name);
  }
  chmod((work + "/" + feature.Pieces[0].Name).c_str(), 0755);

  voktest::ProcessOptions options;
  options.Input = feature.Input;
  options.WorkDir = work;
  options.Argv0 = feature.Pieces[0].Name;
  options.TimeoutSeconds = TIME_LIMIT_SECONDS;
  const voktest::ProcessResult r =
      voktest::RunProcess(work + "/" + feature.Pieces[0].Name, args, options);
  const std::string context = feature.Name + ", " + what + (args.empty() ? ", extract" : ", -t");
  EXPECT_FALSE(r.TimedOut) << context;
  EXPECT_EQ(r.Signal, 0) << context;
  EXPECT_TRUE(IsExitCode(r.ExitCode)) << context << ": exit " << r.ExitCode;
  EXPECT_FALSE(HasSanitizerReport(r.Err)) << context << "\n" << r.Err;

  const std::vector<std::string> outside = voktest::ListTree(outer.Path());
  for (const std::string& path : outside)
    EXPECT_EQ(path.compare(0, 5, "work/"), 0) << context << ": " << path << " outside";

  std::set<std::string> ok;
  for (const std::string& name : ReportedOk(r.Out)) ok.insert(Trimmed(name));
  for (const std::string& path : voktest::ListTree(work)) {
    if (!path.empty() && path.back() == '/') continue;  // directories may stay
    if (own.count(path) != 0) continue;
    EXPECT_TRUE(ok.count(Trimmed(ShownForm(path))) != 0)
        << context << ": " << path << " left but not reported as extracted OK\n"
        << r.Out;
  }
}

inline std::vector<std::string> Unchanged(const Feature& f) {
  std::vector<std::string> archives;
  for (const Piece& p : f.Pieces) archives.push_back(p.Archive);
  return archives;
}

}  // namespace hostile
