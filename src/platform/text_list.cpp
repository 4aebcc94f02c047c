// TextList: strings appended into one byte array, twins into another, and the
// offsets of the strings that have twins into a third; see text_list.h.
#include "platform/text_list.h"

#include <string.h>

#include "base/error_state.h"

int TextList::Add(const char* text, const WideChar* wide) {
  const int offset = Text.Count;
  const size_t length = strlen(text);
  // Keeps length + 1 within int for the cast below.
  if (length >= size_t(INT32_MAX)) ErrState.OutOfMemory();
  Text.Grow(int(length) + 1);
  memcpy(Text.Items + offset, text, length + 1);
  if (wide != nullptr && wide[0] != 0) {
    const size_t wideLength = WideLength(wide);
    if (wideLength >= size_t(INT32_MAX)) ErrState.OutOfMemory();
    // Text only grows between calls to Clear, so these offsets ascend by themselves. Next relies
    // on that, since it compares only the entry at IndexPos.
    WideIndex.Push(offset);
    const int widePos = Wide.Count;
    Wide.Grow(int(wideLength) + 1);
    memcpy(Wide.Items + widePos, wide, (wideLength + 1) * sizeof(WideChar));
  }
  ItemCount++;
  return offset;
}

// The three cursors describe one position and must be reset together, or twins would be matched to
// the wrong strings.
void TextList::Rewind() {
  TextPos = 0;
  WidePos = 0;
  IndexPos = 0;
}

bool TextList::Next(const char** text, const WideChar** wide) {
  if (TextPos >= Text.Count) {
    *text = nullptr;
    if (wide != nullptr) *wide = nullptr;
    return false;
  }
  *text = Text.Items + TextPos;
  const WideChar* twin = nullptr;
  // With "ab" (no twin) and then "cd" (twin), WideIndex holds just 3: at TextPos 0 nothing matches
  // and twin stays null, at 3 it matches. WidePos moves even when the caller passes no wide, which
  // keeps later twins in step.
  if (IndexPos < WideIndex.Count && WideIndex[IndexPos] == TextPos) {
    twin = Wide.Items + WidePos;
    WidePos += int32_t(WideLength(twin)) + 1;
    IndexPos++;
  }
  if (wide != nullptr) *wide = twin;
  TextPos += int32_t(strlen(*text)) + 1;
  return true;
}

bool TextList::NextInto(char* buffer, WideChar* wideBuffer, size_t max) {
  // Returns before Next, so no string is skipped.
  if (buffer == nullptr) return false;
  const char* text;
  const WideChar* wide;
  if (!Next(&text, &wide)) return false;
  // strncpy fills the rest with zeros, so buffer must really hold max bytes even for a short
  // string.
  strncpy(buffer, text, max);
  if (wideBuffer != nullptr) WideCopyN(wideBuffer, EmptyIfNullW(wide), max);
  return true;
}

void TextList::Clear() {
  Text.Clear();
  Wide.Clear();
  WideIndex.Clear();
  TextPos = WidePos = IndexPos = 0;
  ItemCount = 0;
}
