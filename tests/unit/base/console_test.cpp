// Console output: the channel of each function, carriage returns removed,
// buffers that cut overlong text, and the archive comment display with its
// key-redefinition test.
#include <gtest/gtest.h>

#include <string>

#include "base/break_handler.h"
#include "base/console.h"
#include "platform/file.h"
#include "support/child_capture.h"

namespace {

TEST(Console, EachFunctionWritesItsChannel) {
  const voktest::ChildResult r = voktest::RunInChild([] {
    PrintOut("out %d", 1);
    PrintErr("err %s", "2");
    ReportError("\nreport %c", '3');
    ConsoleWrite("o", FCH_STDIO);
    ConsoleWrite("e", FCH_STDERR);
  });
  EXPECT_EQ(r.Out, "out 1o");
  EXPECT_EQ(r.Err, "err 2\nreport 3e");
}

struct CrCase {
  const char* Text;
  const char* Written;
};

TEST(Console, CarriageReturnsAreRemoved) {
  const CrCase cases[] = {
      {"line\r\nnext\r\n", "line\nnext\n"},
      {"\r\r\r", ""},
      {"a\rb", "ab"},
      {"\n\n", "\n\n"},
      {"plain", "plain"},
  };
  for (const CrCase& c : cases) {
    const voktest::ChildResult r = voktest::RunInChild([&] {
      PrintOut("%s", c.Text);
      PrintErr("%s", c.Text);
    });
    EXPECT_EQ(r.Out, c.Written);
    EXPECT_EQ(r.Err, c.Written);
  }
}

TEST(Console, LongTextIsWrittenWholeAcrossPieces) {
  // Longer than ConsoleWrite's piece buffer, with CRs straddling its edge.
  std::string text;
  for (int i = 0; i < 3000; i++) text += (i % 7 == 0) ? '\r' : char('a' + i % 26);
  std::string expected;
  for (char c : text)
    if (c != '\r') expected += c;
  const voktest::ChildResult r =
      voktest::RunInChild([&] { ConsoleWrite(text.c_str(), FCH_STDIO); });
  EXPECT_EQ(r.Out, expected);
}

TEST(Console, FormattedTextIsCutAtTheBufferSize) {
  const std::string big(10000, 'x');
  const voktest::ChildResult r = voktest::RunInChild([&] {
    PrintOut("%s", big.c_str());
    ReportError("%s", big.c_str());
  });
  EXPECT_EQ(r.Out, std::string(PRINT_OUT_BUFFER - 1, 'x'));
  EXPECT_EQ(r.Err, std::string(REPORT_ERROR_BUFFER - 1, 'x'));
}

struct CommentCase {
  std::string Text;
  bool Redefines;
};

TEST(Console, KeyRedefinitionIsRecognised) {
  const CommentCase cases[] = {
      {"\x1b[0;59;\"dir\";13p", true},
      {"hello \x1b[\"x\"p", true},  // no digits at all
      {"\x1b[65;66\"", true},
      {"\x1b[1;31mred\x1b[0m", false},  // colour only
      {"\x1b[12", false},               // ends inside the sequence
      {"\x1b[12;", false},
      {"\x1b", false},
      {"[1;2\"", false},  // no ESC
      {"\x1b x[\"", false},
      {"\x1b[1x\"", false},  // another character comes first
      {"plain \"quoted\"", false},
      {"\x1b[1m then \x1b[3;4\"", true},  // the second sequence counts
  };
  for (const CommentCase& c : cases)
    EXPECT_EQ(HasKeyRedefinition(c.Text.data(), c.Text.size()), c.Redefines) << c.Text;
}

TEST(Console, KeyRedefinitionTestStopsAtLength) {
  const std::string text = "\x1b[1;2\"";
  EXPECT_FALSE(HasKeyRedefinition(text.data(), text.size() - 1));
  EXPECT_FALSE(HasKeyRedefinition(text.data(), 1));
}

TEST(Console, PrintCommentShowsTextOrNothing) {
  const CommentCase cases[] = {
      {"Welcome\r\nto the archive", false},
      {"\x1b[1;31mred\x1b[0m", false},
      {"\x1b[0;59;\"dir\";13p", true},
      {"", false},
  };
  for (const CommentCase& c : cases) {
    const voktest::ChildResult r =
        voktest::RunInChild([&] { PrintComment(c.Text.data(), c.Text.size()); });
    std::string shown;
    for (char ch : c.Text)
      if (ch != '\r') shown += ch;
    EXPECT_EQ(r.Out, c.Redefines ? "" : shown + "\n") << c.Text;
    EXPECT_EQ(r.Err, "");
  }
}

TEST(Console, PrintCommentPrintsLongTextInPieces) {
  std::string text;
  for (int i = 0; i < 2500; i++) text += char('A' + i % 26);
  const voktest::ChildResult r =
      voktest::RunInChild([&] { PrintComment(text.data(), text.size()); });
  EXPECT_EQ(r.Out, text + "\n");
}

TEST(Console, PrintCommentUsesOnlyLengthBytes) {
  const char text[] = "shown|hidden";
  const voktest::ChildResult r = voktest::RunInChild([&] { PrintComment(text, 5); });
  EXPECT_EQ(r.Out, "shown\n");
}

TEST(Console, ClosedOutputDoesNotEndTheProgram) {
  // Standard output is a pipe nobody reads any more: writes fail and are
  // ignored, and the program goes on to its normal end.
  const voktest::ChildResult r = voktest::RunInChild([] {
    InstallBreakHandler();
    int gone[2];
    if (pipe(gone) != 0) _exit(99);
    dup2(gone[1], 1);
    close(gone[0]);
    close(gone[1]);
    PrintOut("lost %d", 1);
    PrintErr("still here");
  });
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "still here");
}

}  // namespace
