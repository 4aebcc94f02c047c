// Path and name operations, with the hostile entry names SafeRelativePath
// must keep inside the extraction directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/filesys.h"
#include "platform/paths.h"

namespace {

std::vector<WideChar> W(const char* s) {
  std::vector<WideChar> w;
  // The step through unsigned char keeps bytes above 0x7F positive: 0xE9 becomes 233 and not a
  // sign-extended value.
  for (; *s; s++) w.push_back(static_cast<unsigned char>(*s));
  w.push_back(0);
  return w;
}

std::string Narrow(const WideChar* w) {
  std::string s;
  // Each character is cut to a char, which loses nothing for text that W made.
  for (; *w; w++) s += char(*w);
  return s;
}

struct TextCase {
  const char* In;
  const char* Out;
};

TEST(Paths, NamePart) {
  const TextCase cases[] = {
      {"C:file", "file"}, {"C:\\dir\\file", "file"}, {"dir\\", ""}, {"", ""},
      {"a/b", "a/b"},     {"name", "name"},          {"\\x", "x"},  {"C:", ""},
      {"1:x", "x"},
  };
  for (const TextCase& c : cases) {
    EXPECT_STREQ(NamePart(c.In), c.Out) << c.In;
    EXPECT_EQ(Narrow(NamePartW(W(c.In).data())), c.Out) << c.In;
  }
}

TEST(Paths, LastCharOf) {
  EXPECT_STREQ(LastCharOf("abc"), "c");
  const char* empty = "";
  EXPECT_EQ(LastCharOf(empty), empty);
}

TEST(Paths, ExtensionOf) {
  const struct {
    const char* Name;
    const char* Extension;  // null: none
  } cases[] = {
      {"dir.d\\file", nullptr}, {"file.tar.vok", ".vok"}, {"file", nullptr}, {"a.", "."},
      {".hidden", ".hidden"},   {"C:x.y", ".y"},
  };
  for (const auto& c : cases) {
    const char* ext = ExtensionOf(c.Name);
    if (c.Extension == nullptr)
      EXPECT_EQ(ext, nullptr) << c.Name;
    else
      EXPECT_STREQ(ext, c.Extension) << c.Name;
  }
}

TEST(Paths, HasExtension) {
  EXPECT_TRUE(HasExtension("SETUP.VOK", "vok"));
  EXPECT_TRUE(HasExtension("dir\\a.b.Vok", "vok"));
  EXPECT_FALSE(HasExtension("setup.voks", "vok"));
  EXPECT_FALSE(HasExtension("vok", "vok"));
  EXPECT_FALSE(HasExtension("a.vok\\b", "vok"));
}

TEST(Paths, HasWildcard) {
  EXPECT_TRUE(HasWildcard("*.txt", nullptr));
  EXPECT_TRUE(HasWildcard("a?", nullptr));
  EXPECT_FALSE(HasWildcard("plain", nullptr));
  EXPECT_FALSE(HasWildcard(nullptr, nullptr));
  // A non-empty wide name decides alone.
  EXPECT_FALSE(HasWildcard("*", W("plain").data()));
  EXPECT_TRUE(HasWildcard("plain", W("a*").data()));
  EXPECT_TRUE(HasWildcard("*", W("").data()));
}

TEST(Paths, AppendSeparator) {
  const TextCase cases[] = {{"C:", "C:\\"}, {"", ""}, {"dir\\", "dir\\"}, {"a", "a\\"}};
  for (const TextCase& c : cases) {
    char buf[16];
    strcpy(buf, c.In);
    AppendSeparator(buf);
    EXPECT_STREQ(buf, c.Out) << c.In;
  }
}

TEST(Paths, DirPart) {
  const TextCase cases[] = {
      {"a\\b\\c.txt", "a\\b\\"}, {"name", ""}, {"C:name", "C:"}, {"\\x", "\\"}, {"", ""}};
  for (const TextCase& c : cases) {
    char buf[PATH_BUFFER] = "junk";
    DirPart(c.In, buf);
    EXPECT_STREQ(buf, c.Out) << c.In;
  }
}

TEST(Paths, CutNamePart) {
  const TextCase cases[] = {
      {"dir\\name", "dir"}, {"\\name", "\\"}, {"C:\\name", "C:\\"},  {"name", ""},
      {"a\\b\\c", "a\\b"},  {"C:name", "C:"}, {"C:\\d\\n", "C:\\d"}, {"dir\\", "dir"},
  };
  for (const TextCase& c : cases) {
    char buf[32];
    strcpy(buf, c.In);
    CutNamePart(buf);
    EXPECT_STREQ(buf, c.Out) << c.In;
  }
}

TEST(Paths, SafeRelativePathKeepsNamesInside) {
  const TextCase cases[] = {
      {"C:\\dir\\f", "dir\\f"},
      {"\\\\server\\share\\dir\\f", "dir\\f"},
      {"\\\\server", "server"},  // no share: only the separators go
      {"a\\..\\..\\b", "b"},
      {"..\\..\\x", "x"},
      {"C:..\\x", "x"},
      {"..\\", ""},
      {"..\\..\\..\\", ""},
      {"\\abs\\path", "abs\\path"},  // absolute with '/' in the archive, read as '\'
      {"\\\\\\x", "x"},
      {".a", ".a"},  // dots after the last separator stay
      {"..a\\b", "..a\\b"},
      {"...", "..."},
      {"a\\..b\\c", "a\\..b\\c"},
      {"a\\b\\c", "a\\b\\c"},
      {"dir\\..\\x", "x"},
      {".\\x", "x"},
      {"C:\\..\\..\\x", "x"},
      {"C:\\\\srv\\share\\x", "x"},  // drive, then a network path
      {"D:C:x", "x"},
      {"x:\\..\\y:\\z", "z"},
      // A name that is ".." or ends in a ".." component is a parent reference.
      {"..", ""},
      {"a\\b\\..", ""},
      {"C:..", ""},
      {"\\..", ""},
      {"a\\..\\..", ""},
      {"a\\..", ""},
      {".\\..", ""},
      {"a\\b..", "a\\b.."},
      {".", "."},  // a name that makes nothing (see IsNothingPath)
      {"", ""},
  };
  for (const TextCase& c : cases) {
    char dest[PATH_BUFFER] = "junk";
    const char* start = SafeRelativePath(c.In, dest);
    EXPECT_STREQ(start, c.Out) << c.In;
    EXPECT_STREQ(dest, c.Out) << c.In;
    // Whatever is kept stays below the extraction directory.
    const std::string kept = std::string("\\") + c.Out + "\\";
    EXPECT_EQ(kept.find("\\..\\"), std::string::npos) << c.In;
    EXPECT_NE(std::string(c.Out).substr(0, 1), "\\") << c.In;
    EXPECT_FALSE(StartsWithDrive(c.Out)) << c.In;
  }
}

TEST(Paths, SafeRelativePathInPlaceAndWithoutDestination) {
  char buf[PATH_BUFFER] = "C:\\..\\dir\\f";
  SafeRelativePath(buf, buf);
  EXPECT_STREQ(buf, "dir\\f");
  const char* source = "\\\\s\\h\\x";
  EXPECT_EQ(SafeRelativePath(source, nullptr), source + 6);
}

TEST(Paths, SafeRelativePathCutsOverlongResults) {
  const std::string longName(2000, 'n');
  char dest[PATH_BUFFER];
  SafeRelativePath(longName.c_str(), dest);
  EXPECT_EQ(strlen(dest), size_t(PATH_MAX_CHARS));
}

TEST(Paths, IsNothingPath) {
  EXPECT_TRUE(IsNothingPath(""));
  EXPECT_TRUE(IsNothingPath("."));
  EXPECT_FALSE(IsNothingPath(".."));
  EXPECT_FALSE(IsNothingPath("a"));
  EXPECT_FALSE(IsNothingPath(".a"));
}

TEST(Paths, IsNameValid) {
  const struct {
    const char* Name;
    bool Valid;
  } cases[] = {
      {"C:a", true},  {"a:b:c", false}, {"a|b", false}, {"", false},
      {"a?", false},  {"a*", false},    {"<a", false},  {"a>", false},
      {"ab:", false}, {"a:", true},     {"x\"y", true}, {"plain.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNameValid(c.Name), c.Valid) << c.Name;
}

TEST(Paths, MakeNameValid) {
  const TextCase cases[] = {
      {"a\"b", "a_b"},
      {"x=y", "x_y"},
      {"caf\xe9", "caf_"},
      {"C:a:b", "C:a_b"},
      {"a?*<>|", "a_____"},
      {"t\x01\x1f"
       "x",
       "t__x"},
      {"ok name", "ok name"},
      {"\x7f", "\x7f"},
      {"::", "::"},
      {"a::", "a:_"},
  };
  for (const TextCase& c : cases) {
    char buf[32];
    strcpy(buf, c.In);
    MakeNameValid(buf);
    EXPECT_STREQ(buf, c.Out) << c.In;
  }
}

TEST(Paths, StartsWithDriveAndFloppy) {
  EXPECT_TRUE(StartsWithDrive("c:x"));
  EXPECT_TRUE(StartsWithDrive("Z:"));
  EXPECT_FALSE(StartsWithDrive("1:"));
  EXPECT_FALSE(StartsWithDrive("c"));
  EXPECT_FALSE(StartsWithDrive(""));
  EXPECT_TRUE(IsFloppyDrivePath("b:\\x.vok"));
  EXPECT_TRUE(IsFloppyDrivePath("A:"));
  EXPECT_FALSE(IsFloppyDrivePath("c:\\x.vok"));
  EXPECT_FALSE(IsFloppyDrivePath("a"));
  EXPECT_FALSE(IsFloppyDrivePath(""));
}

TEST(Paths, VersionSuffix) {
  const struct {
    const char* Name;
    const char* Wide;  // null: no wide name
    unsigned Version;
    const char* Stripped;
    const char* WideStripped;
  } cases[] = {
      {"file.txt;3", nullptr, 3, "file.txt", nullptr},
      {"file.txt", nullptr, 0, "file.txt", nullptr},
      {"a;b;12", nullptr, 12, "a;b", nullptr},
      {"a;x", nullptr, 0, "a", nullptr},
      {"a", "a;7", 7, "a", "a"},    // read from the wide name when still 0
      {"a;2", "a;7", 2, "a", "a"},  // the narrow one wins
      {"a;2", "a", 2, "a", "a"},
  };
  for (const auto& c : cases) {
    char name[32];
    strcpy(name, c.Name);
    std::vector<WideChar> wide = c.Wide ? W(c.Wide) : std::vector<WideChar>();
    EXPECT_EQ(VersionSuffix(name, c.Wide ? wide.data() : nullptr, false), c.Version) << c.Name;
    EXPECT_STREQ(name, c.Name);
    EXPECT_EQ(VersionSuffix(name, c.Wide ? wide.data() : nullptr, true), c.Version) << c.Name;
    EXPECT_STREQ(name, c.Stripped);
    if (c.Wide) {
      EXPECT_EQ(Narrow(wide.data()), c.WideStripped);
    }
  }
}

}  // namespace
