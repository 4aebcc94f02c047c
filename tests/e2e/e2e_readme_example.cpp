// The README's example, run as it stands.
//
// README.md marks its example with a line "<!-- example -->" followed by a
// fenced ```sh block of one command per line. This test takes those lines
// from the README of the source tree (so a changed example is the example
// tested), runs them one after another in one bash process in a fresh
// directory that holds a small sample folder `myfolder`, with the build's
// vokpack and voksfx first on PATH, and checks that every command exits 0
// and that each copy of `myfolder` the example extracted equals the input:
// the same entries, bytes and modification times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "support/run_process.h"

namespace {

const char EXAMPLE_MARK[] = "<!-- example -->";
const char INPUT_DIR[] = "myfolder";

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The command lines of the fenced block right after the marker line (blank
// lines may stand between them); an empty result when there is no such block
// or it is not closed.
std::vector<std::string> ExampleCommands(const std::string& readme) {
  const std::vector<std::string> lines = SplitLines(readme);
  size_t i = 0;
  while (i < lines.size() && Trimmed(lines[i]) != EXAMPLE_MARK) i++;
  if (i < lines.size()) i++;
  while (i < lines.size() && Trimmed(lines[i]).empty()) i++;
  if (i >= lines.size() || Trimmed(lines[i]) != "```sh") return {};
  std::vector<std::string> commands;
  for (i++; i < lines.size(); i++) {
    if (Trimmed(lines[i]) == "```") return commands;
    if (!Trimmed(lines[i]).empty()) commands.push_back(lines[i]);
  }
  return {};
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A file with a chosen modification time, an even second as the archive
// keeps it.
void MakeFile(const std::string& path, const std::string& bytes, time_t mtime) {
  ASSERT_TRUE(voktest::WriteFile(path, bytes)) << path;
  struct timespec times[2];
  times[0].tv_sec = mtime;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A folder worth packing: nested and empty directories, text that the LZ
// coder shrinks, bytes that do not shrink, an empty file and a name that is
// not ASCII.
void MakeSample(const std::string& root) {
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/docs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/docs/empty").c_str(), 0755), 0);
  std::string text;
  for (int i = 0; i < 3000; i++)
    text += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  std::string noise(70000, '\0');
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  const time_t base = 1700000000;  // an even second
  MakeFile(root + "/readme.txt", text, base);
  MakeFile(root + "/docs/noise.bin", noise, base + 86400);
  MakeFile(root + "/docs/empty.txt", "", base + 2);
  MakeFile(root + "/docs/caf\xC3\xA9.txt", "caf\xC3\xA9\n", base + 4);
}

// Entries, file bytes and file times of `copy` against `input`.
void ExpectSameTree(const std::string& input, const std::string& copy) {
  const std::vector<std::string> entries = voktest::ListTree(input);
  ASSERT_EQ(voktest::ListTree(copy), entries) << copy;
  for (const std::string& entry : entries) {
    if (entry.back() == '/') continue;
    // Compared as a whole; a sample file is too long to show on a mismatch.
    EXPECT_TRUE(voktest::ReadFile(copy + "/" + entry) == voktest::ReadFile(input + "/" + entry))
        << copy << "/" << entry << " differs from the input";
    struct stat in, out;
    ASSERT_EQ(stat((input + "/" + entry).c_str(), &in), 0);
    ASSERT_EQ(stat((copy + "/" + entry).c_str(), &out), 0);
    EXPECT_EQ(out.st_mtime, in.st_mtime) << entry;
  }
}

TEST(ReadmeExample, CommandsRunAndExtractTheSampleUnchanged) {
  const std::string readme = voktest::ReadFile(std::string(VOK_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(readme.empty()) << "README.md not found in " << VOK_SOURCE_DIR;
  const std::vector<std::string> commands = ExampleCommands(readme);
  ASSERT_FALSE(commands.empty()) << "no ```sh block after " << EXAMPLE_MARK << " in README.md";
  bool packsInput = false;
  for (const std::string& c : commands) {
    ASSERT_NE(Trimmed(c).back(), '\\') << "one command per line: " << c;
    if (c.find("vokpack") != std::string::npos && c.find(INPUT_DIR) != std::string::npos)
      packsInput = true;
  }
  ASSERT_TRUE(packsInput) << "the example must pack the folder " << INPUT_DIR
                          << ", which this test provides";

  voktest::TempDir tmp;
  const std::string work = tmp / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string input = work + "/" + INPUT_DIR;
  MakeSample(input);
  if (HasFatalFailure()) return;

  // After each command its status goes to the status file, and a failure
  // ends the script there, so the file tells which command failed.
  const std::string status = tmp / "status";
  std::string script = "cd \"$VOK_EXAMPLE_WORK\" || exit 99\n";
  for (const std::string& c : commands)
    script += c + "\nvok_rc=$?; echo \"$vok_rc\" >>\"$VOK_EXAMPLE_STATUS\"; " +
              "[ \"$vok_rc\" -eq 0 ] || exit \"$vok_rc\"\n";
  ASSERT_TRUE(voktest::WriteFile(tmp / "example.sh", script));

  voktest::ProcessOptions po;
  po.CloseStdin = true;  // an example that asked a question would fail here, not hang
  po.Env = {"PATH=" + DirOf(VOK_VOKPACK) + ":" + DirOf(VOK_VOKSFX) + ":/usr/bin:/bin",
            "VOK_EXAMPLE_WORK=" + work, "VOK_EXAMPLE_STATUS=" + status, "LC_ALL=C"};
  const voktest::ProcessResult r = voktest::RunProcess("/bin/bash", {tmp / "example.sh"}, po);

  const std::vector<std::string> codes = SplitLines(voktest::ReadFile(status));
  std::string report;
  for (size_t i = 0; i < commands.size(); i++)
    report += "\n  " + commands[i] + "  -> " + (i < codes.size() ? codes[i] : "not run");
  EXPECT_EQ(r.ExitCode, 0) << report << "\nstdout:\n" << r.Out << "\nstderr:\n" << r.Err;
  ASSERT_EQ(codes, std::vector<std::string>(commands.size(), "0")) << report << "\n" << r.Err;

  // Every copy of the input folder below the work directory is an extraction.
  std::vector<std::string> copies;
  const std::string suffix = std::string("/") + INPUT_DIR + "/";
  for (const std::string& p : voktest::ListTree(work))
    if (p.size() > suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
      copies.push_back(work + "/" + p.substr(0, p.size() - 1));
  ASSERT_FALSE(copies.empty()) << "the example extracted no copy of " << INPUT_DIR << report;
  for (const std::string& copy : copies) ExpectSameTree(input, copy);
}

}  // namespace
