// Questions and line input: how each choice list is shown, which answer each
// typed line gives, line limits, the end of input, and the password prompt.
#include <gtest/gtest.h>

#include <string>

#include "base/console.h"
#include "base/prompts.h"
#include "support/child_capture.h"

namespace {

struct ShowCase {
  const char* Choices;
  const char* Shown;
};

TEST(Prompts, ChoiceListsAreShownWithTheirHotKeys) {
  const ShowCase cases[] = {
      {"_Yes_No_All", " [Y]es, [N]o, [A]ll "},
      {"_Retry_Abort", " [R]etry, [A]bort "},
      {"_Continue_Quit", " [C]ontinue, [Q]uit "},
      {"_Yes_No_All_nEver_Rename_Quit", "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit "},
      // Four choices stay on the question's line, five start a new one.
      {"_One_Two_Three_Four", " [O]ne, [T]wo, T[h]ree, [F]our "},
      {"_Aa_Bb_Cc_Dd_Ee", "\n[A]a, [B]b, [C]c, [D]d, [E]e "},
      // Spaces are never hot keys; a taken letter passes to the next one.
      {"_ Go_Gone", "  [G]o, G[o]ne "},
  };
  for (const ShowCase& c : cases) {
    const voktest::ChildResult r = voktest::RunInChild([&] { AskChoice(c.Choices); }, "\n");
    EXPECT_EQ(r.Err, c.Shown) << c.Choices;
    EXPECT_EQ(r.Out, "");
  }
}

struct AnswerCase {
  const char* Choices;
  const char* Input;
  int Answer;
};

TEST(Prompts, TheTypedLineDecidesTheAnswer) {
  const AnswerCase cases[] = {
      {"_Yes_No_All", "y\n", 1},
      {"_Yes_No_All", "Y\n", 1},
      {"_Yes_No_All", "yes\n", 1},
      {"_Yes_No_All", "no\n", 2},
      {"_Yes_No_All", "a\n", 3},
      {"_Yes_No_All", "q\n", 0},
      {"_Yes_No_All", "\n", 0},
      {"_Yes_No_All", " y\n", 0},  // the first character decides
      {"_Yes_No_All_nEver_Rename_Quit", "e\n", 4},
      {"_Yes_No_All_nEver_Rename_Quit", "n\n", 2},  // No, never nEver
      {"_Yes_No_All_nEver_Rename_Quit", "r\n", 5},
      {"_Yes_No_All_nEver_Rename_Quit", "Q\n", 6},
      {"_Retry_Abort", "r\n", 1},
      {"_Retry_Abort", "A\n", 2},
      {"_Continue_Quit", "c\n", 1},
      {"_Continue_Quit", "quit\n", 2},
      {"_Continue_Quit", "", 0},   // end of input
      {"_Continue_Quit", "c", 1},  // a last line without its line feed
      // A lower-case hot key can never be typed: the answer is upper-cased.
      {"_yes_no", "y\n", 0},
      {"_One_Two_Three_Four", "h\n", 0},
  };
  for (const AnswerCase& c : cases) {
    const voktest::ChildResult r =
        voktest::RunInChild([&] { _exit(AskChoice(c.Choices)); }, c.Input);
    EXPECT_EQ(r.ExitCode, c.Answer) << c.Choices << " <- '" << c.Input << "'";
  }
}

TEST(Prompts, ReadKeyTakesAtMost79CharactersOfALine) {
  const std::string line = std::string(79, 'a') + "bcd\n";
  const voktest::ChildResult r = voktest::RunInChild(
      [] {
        const char first = ReadKey();
        const char second = ReadKey();
        char rest[16];
        ReadLine(rest, sizeof(rest));
        PrintOut("%c%c[%s]", first, second, rest);
      },
      line + "next\n");
  EXPECT_EQ(r.Out, "ab[next]");
}

TEST(Prompts, ReadKeyOfAnEmptyLineIsLineFeed) {
  const voktest::ChildResult r = voktest::RunInChild([] { _exit(ReadKey()); }, "\nx\n");
  EXPECT_EQ(r.ExitCode, '\n');
}

struct LineCase {
  const char* Input;
  size_t Size;
  const char* First;
  const char* Second;
};

TEST(Prompts, ReadLineKeepsSizeMinusTwoCharacters) {
  const LineCase cases[] = {
      {"abc\r\nxyz\n", 16, "abc", "xyz"},
      {"abcdef\nz\n", 6, "abcd", "ef"},  // 4 characters; the rest is the next line
      {"abcd\nz\n", 6, "abcd", ""},      // the line feed did not fit and is read next
      {"abc\nz\n", 6, "abc", "z"},       // the line feed fits
      {"", 16, "", ""},
      {"\n\n", 16, "", ""},
  };
  for (const LineCase& c : cases) {
    const voktest::ChildResult r = voktest::RunInChild(
        [&] {
          char first[64];
          char second[64];
          ReadLine(first, c.Size);
          ReadLine(second, c.Size);
          PrintOut("%s|%s", first, second);
        },
        c.Input);
    EXPECT_EQ(r.Out, std::string(c.First) + "|" + c.Second) << c.Input;
  }
}

TEST(Prompts, EndOfInputAnswersAtOnceAndIsReported) {
  for (bool closed : {false, true}) {
    const voktest::ChildResult r = voktest::RunInChild(
        [] {
          const bool before = InputEnded();
          int answers = 0;
          // A caller that asked again on every 0 would loop here forever.
          for (int i = 0; i < 1000; i++) answers += AskChoice("_Yes_No");
          char line[8] = "x";
          ReadLine(line, sizeof(line));
          PrintOut("%d %d %d [%s] %d", before, answers, InputEnded(), line, ReadKey());
        },
        "", closed);
    EXPECT_EQ(r.Out, "0 0 1 [] 0");
  }
}

TEST(Prompts, InputEndedStaysFalseWhileLinesCome) {
  const voktest::ChildResult r = voktest::RunInChild(
      [] {
        ReadKey();
        PrintOut("%d", InputEnded());
        ReadKey();
        PrintOut("%d", InputEnded());
      },
      "\n");
  EXPECT_EQ(r.Out, "01");
}

struct PasswordCase {
  int Kind;
  const char* Name;
  const char* Input;
  const char* Prompt;
  const char* Password;
};

TEST(Prompts, PasswordPromptNamesOnlyTheNamePart) {
  const PasswordCase cases[] = {
      {PROMPT_ENTRY, "docs\\report.txt", "secret\n", "\nEnter password for report.txt: ", "secret"},
      {PROMPT_HEADERS, "\\tmp\\setup", "pw word\r\n", "\nEnter password for setup: ", "pw word"},
      {PROMPT_ENTRY, "C:file", "\n", "\nEnter password for file: ", ""},
      {PROMPT_ENTRY, "plain", "", "\nEnter password for plain: ", ""},
  };
  for (const PasswordCase& c : cases) {
    const voktest::ChildResult r = voktest::RunInChild(
        [&] {
          char password[128] = "stale";
          const bool got = ReadPassword(c.Kind, c.Name, password, sizeof(password));
          PrintOut("%d[%s]", got, password);
        },
        c.Input);
    EXPECT_EQ(r.Err, c.Prompt);
    EXPECT_EQ(r.Out, std::string("1[") + c.Password + "]");
  }
}

TEST(Prompts, PasswordKeepsAtMost126Characters) {
  const std::string typed(200, 'p');
  const voktest::ChildResult r = voktest::RunInChild(
      [] {
        char password[128];
        ReadPassword(PROMPT_ENTRY, "f", password, sizeof(password));
        PrintOut("%zu", strlen(password));
      },
      typed + "\n");
  EXPECT_EQ(r.Out, "126");
}

}  // namespace
