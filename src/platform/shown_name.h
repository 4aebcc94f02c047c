// The form in which the console shows a name: every name the module prints
// (entries, volumes, its own program, the files its messages name) goes
// through ShownName.
//
// The program holds paths with '\' as separator; on this system the user
// writes and reads them with '/', so the separator is shown as '/'. A byte
// below 0x20 or 0x7F is shown as '?', and so is a C1 control character
// (U+0080 to U+009F) written in UTF-8: a name is the archive's text, and
// escape sequences, BEL or a line feed in it must not retitle or clear the
// terminal or forge lines of output. Every other byte passes as it is, so
// UTF-8 shows as UTF-8 (and other 8-bit text as the bytes it is). The file
// itself keeps its real name; only the console sees this form.
//
// Padding to a column counts the terminal columns the name takes, not its
// bytes: a character of the East Asian wide or full-width classes takes two
// columns, every other character one, and a byte that is not part of a
// well-formed UTF-8 character one. The padded text is at least as many bytes
// as columns, so a format's own "%-56s" adds nothing to it.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { SHOWN_NAME_PAD_MAX = 128, SHOWN_NAME_BUFFER = 1024 + SHOWN_NAME_PAD_MAX };

class ShownName {
 public:
  // `name` as shown, followed by spaces up to `columns` terminal columns (0:
  // no padding; at most SHOWN_NAME_PAD_MAX). A name longer than the buffer
  // is cut at a character.
  explicit ShownName(const char* name, int columns = 0);
  ShownName(const ShownName&) = delete;
  ShownName& operator=(const ShownName&) = delete;

  const char* Text() const { return Text_; }

 private:
  char Text_[SHOWN_NAME_BUFFER];
};

// Terminal columns a code point takes: 2 for the East Asian wide and
// full-width classes, 1 for everything else.
int CharColumns(uint32_t codePoint);
// Terminal columns the text takes (see above).
size_t TextColumns(const char* text);
