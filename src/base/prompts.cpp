// Questions and line input.
//
// Standard input is read unbuffered, one byte per read(2) underneath: an
// answer line is taken from the input and nothing after it, so a program
// feeding several answers through a pipe gets them used one question at a
// time, and no copy of a typed password stays behind in a stdio buffer.
#include "base/prompts.h"

#include <stdio.h>
#include <string.h>

#include "base/break_handler.h"
#include "base/console.h"
#include "platform/paths.h"
#include "platform/shown_name.h"
#include "platform/strings.h"

namespace {

bool InputAtEnd = false;

void PrepareInput() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  setvbuf(stdin, nullptr, _IONBF, 0);
}

// One line of at most size-1 bytes into buffer (terminated); false at the end
// of input with nothing read.
bool ReadInputLine(char* buffer, size_t size) {
  PrepareInput();
  ConsoleFlush();
  buffer[0] = 0;
  if (size < 2) return true;
  const int limit = size > 0x7FFFFFFF ? 0x7FFFFFFF : int(size);
  if (fgets(buffer, limit, stdin) == nullptr) {
    // The end of input, or input that cannot be read at all (closed): either
    // way no answer will ever come.
    buffer[0] = 0;
    InputAtEnd = true;
    return false;
  }
  return true;
}

}  // namespace

bool InputEnded() {
  return InputAtEnd;
}

char ReadKey() {
  char line[80];
  if (!ReadInputLine(line, sizeof(line))) return 0;
  return line[0];
}

void ReadLine(char* buffer, size_t size) {
  if (size == 0) return;
  if (size < 2) {
    buffer[0] = 0;
    return;
  }
  ReadInputLine(buffer, size - 1);
  StripLineEnd(buffer);
}

int AskChoice(const char* choices) {
  char items[MAX_CHOICES][CHOICE_LEN];
  size_t hotPos[MAX_CHOICES];
  int count = 0;

  const char* p = choices;
  if (*p == '_') p++;
  while (*p != 0 && count < MAX_CHOICES) {
    size_t length = 0;
    while (p[length] != 0 && p[length] != '_') length++;
    const size_t kept = length < CHOICE_LEN - 1 ? length : CHOICE_LEN - 1;
    memcpy(items[count], p, kept);
    items[count][kept] = 0;
    count++;
    p += length;
    if (*p == '_') p++;
  }

  for (int i = 0; i < count; i++) {
    size_t pos = 0;
    for (; items[i][pos] != 0; pos++) {
      const unsigned char c = ToUpperAscii(static_cast<unsigned char>(items[i][pos]));
      if (c == ' ') continue;
      bool taken = false;
      for (int k = 0; k < i && !taken; k++)
        taken = ToUpperAscii(static_cast<unsigned char>(items[k][hotPos[k]])) == c;
      if (!taken) break;
    }
    hotPos[i] = pos;
  }

  for (int i = 0; i < count; i++) {
    if (i == 0)
      PrintErr(count > 4 ? "\n" : " ");
    else
      PrintErr(", ");
    for (size_t k = 0; k < hotPos[i]; k++) PrintErr("%c", items[i][k]);
    const char hot = items[i][hotPos[i]];
    PrintErr("[%c]%s", hot, hot != 0 ? items[i] + hotPos[i] + 1 : "");
  }
  PrintErr(" ");

  const char key = char(ToUpperAscii(static_cast<unsigned char>(ReadKey())));
  // An empty answer (end of input, or a choice that ran out of letters and so
  // has no hot key) never selects anything.
  if (key == 0) return 0;
  for (int i = 0; i < count; i++)
    if (items[i][hotPos[i]] == key) return i + 1;
  return 0;
}

bool ReadPassword(int kind, const char* name, char* buffer, size_t size) {
  (void)kind;  // both kinds show the same prompt
  if (name != nullptr && name[0] != 0)
    PrintErr("\n%s for %s: ", Msg("Enter password"), ShownName(NamePart(name)).Text());
  else
    PrintErr("\n%s: ", Msg("Enter password"));
  const bool quiet = DisableInputEcho();
  ReadLine(buffer, size);
  if (quiet) RestoreInputEcho();
  return true;
}
