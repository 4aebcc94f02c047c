// Entry names that try to leave the extraction directory, through the real
// module. The program runs in work/ inside a fresh directory that also holds
// victim.txt; each hostile name aims at that file (to overwrite it), at a new
// file beside work/, or at an absolute path. After every run the outer
// directory holds exactly work/ and the untouched victim, and work/ holds
// what the name comes to once it is made safe. The same names are tried as
// files and directories, behind encrypted headers, with a harmless name whose
// wide twin is hostile, and in the continuation of a volume set.
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_hostile_support.h"
#include "pack/entry_encryption.h"

namespace {

using namespace e2e;

const char* const VICTIM = "the file outside must stay as it is\n";

struct NameCase {
  const char* Label;
  std::string Name;                 // as stored in the archive
  std::vector<std::string> Inside;  // the tree of work/ afterwards, the program left out
};

// `outer` is the absolute directory above work/, in the archive's form.
std::vector<NameCase> Cases(const std::string& outer) {
  std::string abs = outer;
  for (char& c : abs)
    if (c == '/') c = '\\';
  // What an absolute name becomes inside: its leading separator cut off.
  std::vector<std::string> absInside;
  std::string prefix;
  for (size_t at = 1; at <= abs.size(); at++) {
    if (at == abs.size() || abs[at] == '\\') {
      prefix = abs.substr(1, at - 1);
      for (char& c : prefix)
        if (c == '\\') c = '/';
      absInside.push_back(prefix + "/");
    }
  }
  absInside.push_back(prefix + "/abs.txt");
  return {
      {"Parent", "..\\victim.txt", {"victim.txt"}},
      {"TwoParents", "..\\..\\evil.txt", {"evil.txt"}},
      {"ParentAfterName", "a\\..\\..\\evil.txt", {"evil.txt"}},
      {"DotParent", ".\\..\\evil.txt", {"evil.txt"}},
      {"Slashes", "a/../../evil.txt", {"evil.txt"}},
      {"Absolute", abs + "\\abs.txt", absInside},
      {"Drive", "C:\\..\\evil.txt", {"evil.txt"}},
      {"DriveRelative", "C:..\\evil.txt", {"evil.txt"}},
      {"Share", "\\\\server\\share\\..\\evil.txt", {"evil.txt"}},
      {"OnlyParent", "..", {}},
      {"EndsInParent", "a\\..", {}},
      {"OnlyDot", ".", {}},
      {"LeadingDots", "...\\inside.txt", {"inside.txt"}},
  };
}

class Tree {
 public:
  Tree() {
    work_ = outer_ / "work";
    mkdir(work_.c_str(), 0755);
    voktest::WriteFile(outer_ / "victim.txt", VICTIM);
  }
  const std::string& Work() const { return work_; }
  std::string Outer() const { return outer_.Path(); }
  void ExpectOutsideUntouched(const std::string& context) const {
    std::vector<std::string> top;
    for (const std::string& p : voktest::ListTree(outer_.Path()))
      if (p == "work/" || p.compare(0, 5, "work/") != 0) top.push_back(p);
    EXPECT_EQ(top, (std::vector<std::string>{"victim.txt", "work/"})) << context;
    EXPECT_EQ(voktest::ReadFile(outer_ / "victim.txt"), VICTIM) << context;
  }
  std::vector<std::string> Inside(const std::set<std::string>& own) const {
    std::vector<std::string> inside;
    for (const std::string& p : voktest::ListTree(work_))
      if (own.count(p) == 0) inside.push_back(p);
    return inside;
  }

 private:
  voktest::TempDir outer_;
  std::string work_;
};

voktest::ProcessResult RunIn(const Tree& tree, const std::string& program,
                             const std::string& input) {
  voktest::ProcessOptions options;
  options.WorkDir = tree.Work();
  options.Argv0 = program;
  options.Input = input;
  options.TimeoutSeconds = 60;
  return voktest::RunProcess(tree.Work() + "/" + program, {}, options);
}

class PathSafety : public testing::TestWithParam<int> {};

TEST_P(PathSafety, NothingOutsideTheCurrentDirectory) {
  SKIP_UNLESS_MODULE_FITS();
  const std::string data = "hostile name\n";
  // Each run has its own outer directory; the absolute name is made for it.
  for (int form = 0; form < 4; form++) {
    Tree tree;
    const NameCase own = Cases(tree.Outer()).at(size_t(GetParam()));
    std::string archive;
    std::string input;
    std::string context;
    bool directory = false;
    if (form == 0) {
      ArchiveBuild a;
      a.File(own.Name, data).End();
      archive = a.Bytes();
      context = "file";
    } else if (form == 1) {
      ArchiveBuild a;
      a.Dir(own.Name).End();
      archive = a.Bytes();
      context = "directory";
      directory = true;
    } else if (form == 2) {
      pack::HeaderEncryption sealing(hostile::PASSWORD);
      ArchiveBuild a(pack::AF_ENCRYPTED_HEADERS);
      a.Sealer(sealing.Sealer()).File(own.Name, data).End();
      ASSERT_TRUE(sealing.Ok());
      archive = a.Bytes();
      input = std::string(hostile::PASSWORD) + "\n";
      context = "encrypted headers";
    } else {
      // The narrow name is harmless; its wide twin, which is what reaches
      // the file system, is the hostile one.
      pack::EntrySpec desc = pack::StoredFile("harmless.txt", data);
      desc.WideName.assign(own.Name.begin(), own.Name.end());
      ArchiveBuild a;
      a.Add(desc, data).End();
      archive = a.Bytes();
      context = "wide twin";
    }
    ASSERT_TRUE(voktest::WriteFile(tree.Work() + "/" + PROGRAM, ModuleBytes() + archive));
    chmod((tree.Work() + "/" + PROGRAM).c_str(), 0755);
    const voktest::ProcessResult r = RunIn(tree, PROGRAM, input);
    const std::string what = std::string(own.Label) + ", " + context;
    EXPECT_FALSE(hostile::HasSanitizerReport(r.Err)) << what << r.Err;
    EXPECT_TRUE(r.ExitCode == 0 || r.ExitCode == 1) << what << ": exit " << r.ExitCode << r.Err;
    tree.ExpectOutsideUntouched(what);
    std::vector<std::string> expect = own.Inside;
    if (directory && !expect.empty() && expect.back().back() != '/') expect.back() += "/";
    EXPECT_EQ(tree.Inside({PROGRAM}), expect) << what << "\n" << r.Out << r.Err;
    for (const std::string& p : expect)
      if (p.back() != '/') {
        EXPECT_EQ(voktest::ReadFile(tree.Work() + "/" + p), data) << what;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PathSafety, testing::Range(0, 13),
                         [](const testing::TestParamInfo<int>& i) {
                           return Cases("/x")[size_t(i.param)].Label;
                         });

// A volume set whose continuation header in the second volume names a file
// outside: the data still goes to the file the first volume opened.
TEST(PathSafetyVolumes, ContinuationNameIsNeverAPath) {
  SKIP_UNLESS_MODULE_FITS();
  const hostile::Feature& set = hostile::FeatureNamed("volumes");
  ASSERT_GE(set.Pieces.size(), 3u);
  Tree tree;
  std::set<std::string> own;
  for (size_t i = 0; i < set.Pieces.size(); i++) {
    std::string bytes = set.Pieces[i].Archive;
    if (i > 0) {
      // The continued entry's name field: "in\big.bin" becomes "..\big.bin".
      const size_t at = bytes.find("in\\big.bin");
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, 2, "..");
    }
    ASSERT_TRUE(
        voktest::WriteFile(tree.Work() + "/" + set.Pieces[i].Name, set.Pieces[i].Prefix + bytes));
    own.insert(set.Pieces[i].Name);
  }
  chmod((tree.Work() + "/" + set.Pieces[0].Name).c_str(), 0755);
  const voktest::ProcessResult r = RunIn(tree, set.Pieces[0].Name, "");
  EXPECT_FALSE(hostile::HasSanitizerReport(r.Err)) << r.Err;
  EXPECT_TRUE(hostile::IsExitCode(r.ExitCode)) << r.ExitCode;
  tree.ExpectOutsideUntouched("volume continuation");
  for (const std::string& p : tree.Inside(own))
    EXPECT_EQ(p.compare(0, 3, "in/"), 0) << p << " made outside in/";
}

// A symbolic link already standing at an entry's name points outside: to
// the victim, or to a name that does not exist yet. The name counts as taken,
// so the overwrite question comes; Yes replaces the link by the entry's file,
// No leaves the link, and in neither case is anything outside written.
TEST(PathSafetyLinks, LinkAtTheEntryNameIsReplacedNotFollowed) {
  SKIP_UNLESS_MODULE_FITS();
  const std::string data = "entry data\n";
  struct LinkCase {
    const char* Target;
    const char* Answer;
    bool Replaced;
    int ExitCode;  // 1 when the only entry was declined: nothing extracted
  };
  const LinkCase cases[] = {
      {"../victim.txt", "y", true, 0},
      {"../victim.txt", "n", false, 1},
      {"../evil.txt", "y", true, 0},
      {"../evil.txt", "n", false, 1},
  };
  for (const LinkCase& c : cases) {
    const std::string what = std::string(c.Target) + ", answer " + c.Answer;
    Tree tree;
    const std::string link = tree.Work() + "/a.txt";
    ASSERT_EQ(symlink(c.Target, link.c_str()), 0) << what;
    ArchiveBuild a;
    a.File("a.txt", data).End();
    ASSERT_TRUE(voktest::WriteFile(tree.Work() + "/" + PROGRAM, ModuleBytes() + a.Bytes()));
    chmod((tree.Work() + "/" + PROGRAM).c_str(), 0755);
    const voktest::ProcessResult r = RunIn(tree, PROGRAM, c.Answer);
    EXPECT_FALSE(hostile::HasSanitizerReport(r.Err)) << what << r.Err;
    EXPECT_EQ(r.ExitCode, c.ExitCode) << what << r.Out << r.Err;
    EXPECT_NE(r.Err.find("a.txt already exists. Overwrite it ?"), std::string::npos)
        << what << r.Err;
    tree.ExpectOutsideUntouched(what);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << what;
    if (c.Replaced) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
      EXPECT_EQ(voktest::ReadFile(link), data) << what;
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << what;
    }
  }
}

}  // namespace
