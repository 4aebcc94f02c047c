// TextList: a list of strings, each with an optional 16-bit twin, read in order.
//
// All strings sit one after another in `Text`, each with its zero byte. Twins
// sit the same way in `Wide`, and `WideIndex` holds, ascending, the offset in
// `Text` of every string that has one; a string without a twin takes no room
// in `Wide` or `WideIndex`. Reading walks the three with their cursors.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/dyn_array.h"
#include "platform/strings.h"

class TextList {
 public:
  // Appends text (and its twin when wide is non-null and non-empty); returns
  // the offset of the new string in Text.
  int Add(const char* text, const WideChar* wide);
  void Rewind();
  // The next string and its twin (null when it has none); false with text
  // null at the end.
  bool Next(const char** text, const WideChar** wide);
  // Copies the next string (at most max bytes, unterminated when it fills
  // them) and, when wideBuffer is given, its twin or an empty string.
  bool NextInto(char* buffer, WideChar* wideBuffer, size_t max);
  void Clear();

  DynArray<char> Text;
  int32_t TextPos = 0;
  DynArray<WideChar> Wide;
  int32_t WidePos = 0;
  DynArray<int32_t> WideIndex;
  int32_t IndexPos = 0;
  int32_t ItemCount = 0;
};
