// The name of the running executable: argument 0 when it names this very
// file (a path, a bare name in the current directory, a link to it),
// otherwise the real path of the program (a bare name found through PATH, an
// empty argument 0, the name of some other file). Names come back in the
// program's form, with '\' as separator.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/e2e_run_spawn.h"
#include "support/run_process.h"

namespace {

const std::string kTool = std::string(VOK_TOOLS_DIR) + "/print_self_name";

std::string Prog(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

bool Copy(const std::string& from, const std::string& to) {
  if (!voktest::WriteFile(to, voktest::ReadFile(from))) return false;
  return chmod(to.c_str(), 0755) == 0;
}

std::string NameWhenStartedAs(const std::string& program, const std::string& argv0,
                              const std::string& workDir) {
  voktest::Spawned child = voktest::Spawn(program, {argv0}, workDir);
  const std::string out = voktest::ReadAll(child.Out);
  voktest::ReadAll(child.Err);
  EXPECT_EQ(voktest::WaitFor(child.Pid), 0);
  close(child.Out);
  close(child.Err);
  return out;
}

TEST(RunSelfName, ArgumentZeroNamingThisFileIsKept) {
  voktest::TempDir dir;
  const std::string copy = dir / "selfname";
  ASSERT_TRUE(Copy(kTool, copy));
  ASSERT_EQ(symlink(copy.c_str(), (dir / "link").c_str()), 0);
  const struct {
    std::string Argv0;
    std::string Name;
  } cases[] = {
      {copy, Prog(copy)},             // an absolute path
      {"./selfname", ".\\selfname"},  // a relative path
      {"selfname", "selfname"},       // a bare name in the current directory
      {"link", "link"},               // a link to the same file
      {dir.Path() + "//selfname", Prog(dir.Path()) + "\\\\selfname"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameWhenStartedAs(copy, c.Argv0, dir.Path()), c.Name);
}

TEST(RunSelfName, OtherwiseTheRealPathIsUsed) {
  voktest::TempDir dir;
  voktest::TempDir elsewhere;
  const std::string copy = dir / "selfname";
  ASSERT_TRUE(Copy(kTool, copy));
  ASSERT_TRUE(voktest::WriteFile(elsewhere / "other", "not the program"));
  ASSERT_TRUE(Copy(kTool, elsewhere / "selfname"));  // same contents, another file
  const std::string real = Prog(RealPath(copy));
  ASSERT_FALSE(real.empty());
  for (const std::string argv0 : {"selfname", "", "other", "missing/selfname"})
    EXPECT_EQ(NameWhenStartedAs(copy, argv0, elsewhere.Path()), real) << "'" << argv0 << "'";
}

TEST(RunSelfName, BareNameFoundThroughPath) {
  voktest::TempDir bin;
  voktest::TempDir work;
  ASSERT_TRUE(Copy(kTool, bin / "selfname"));
  // A shell finds the program through PATH and passes the bare name.
  voktest::ProcessOptions options;
  options.WorkDir = work.Path();
  options.Env = {"PATH=" + bin.Path() + ":/usr/bin:/bin"};
  const voktest::ProcessResult r = voktest::RunProcess("/bin/sh", {"-c", "selfname"}, options);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, Prog(RealPath(bin / "selfname")));
}

}  // namespace
