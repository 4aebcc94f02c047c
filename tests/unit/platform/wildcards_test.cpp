// Wildcard matching of name components and of entry paths against masks.
#include <gtest/gtest.h>

#include "platform/wildcards.h"

namespace {

struct WildCase {
  const char* Pattern;
  const char* Name;
  bool Match;
};

TEST(Wildcards, MatchWild) {
  const WildCase cases[] = {
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"*.*", "README", true},
      {"*.*", "a.b", true},
      {"*.", "README", true},
      {"*.", "A.B", false},
      {"*.", "A.", true},  // its only dot is its last character
      {"*.TXT", "a.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.b.txt", true},  // general rule from the first dot
      {"*.txt", "readme", false},
      {"*.t?t", "a.txt", true},
      {"a?c", "ac", false},
      {"a?c", "abc", true},
      {"a?c", "ABC", true},
      {"*?", "", false},
      {"*?", "x", true},
      {"?", "", false},
      {"abc.", "abc", true},
      {"abc.*", "abc", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "", true},
      {"", "a", false},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxc", false},
      {"*b", "b", true},
      {"\xe4*", "\xc4x", false},  // no case rules above 0x7F
      {"\xe4*", "\xe4x", true},
  };
  for (const WildCase& c : cases)
    EXPECT_EQ(MatchWild(c.Pattern, c.Name), c.Match) << c.Pattern << " ~ " << c.Name;
}

struct MaskCase {
  const char* Mask;
  const char* Name;
  int Mode;
  bool Match;
};

TEST(Wildcards, MatchMask) {
  const MaskCase cases[] = {
      {"*", "a.txt", WILD_PATHS, true},
      {"*", "dir\\sub\\file", WILD_PATHS, true},
      {"*", "dir\\__VOK_1.tmp", WILD_PATHS, false},
      {"*", "__vok_x", WILD_PATHS, false},
      {"*", "__vokfile", WILD_PATHS, true},  // the prefix needs its trailing underscore
      {"*", "__vok_", WILD_NAMEONLY, false},
      {"docs", "docs\\a.txt", WILD_PATHS, true},  // the mask names a directory above
      {"DOCS", "docs\\a.txt", WILD_PATHS, true},
      {"docs", "docs/a.txt", WILD_PATHS, true},
      {"docs", "docs", WILD_PATHS, true},
      {"docs", "docsx\\a.txt", WILD_PATHS, false},
      {"docs\\", "docs\\a.txt", WILD_PATHS, true},  // equals the directory part
      {"docs\\*.txt", "docs\\a.txt", WILD_PATHS, true},
      {"docs\\*.txt", "docs\\sub\\a.txt", WILD_PATHS, true},  // beginning of the directory
      {"docs\\*.txt", "other\\a.txt", WILD_PATHS, false},
      {"docs\\a.txt", "docs\\sub\\a.txt", WILD_PATHS, false},  // no wildcard: equal dirs
      {"d*\\a.txt", "docs\\a.txt", WILD_PATHS, true},          // wildcard in the directory
      {"d*\\a.txt", "x\\a.txt", WILD_PATHS, false},
      {"*.txt", "dir\\a.txt", WILD_NAMEONLY, true},
      {"x\\*.txt", "dir\\a.txt", WILD_NAMEONLY, true},  // names only
      {"*.txt", "dir\\a.doc", WILD_NAMEONLY, false},
  };
  for (const MaskCase& c : cases)
    EXPECT_EQ(MatchMask(c.Mask, c.Name, c.Mode), c.Match) << c.Mask << " ~ " << c.Name;
}

}  // namespace
