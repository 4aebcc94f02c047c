// AheadCapture: the pieces and texts of an entry decoded ahead, kept in order.
#include "extract/ahead_capture.h"

#include <string.h>

#include "base/console.h"
#include "platform/file.h"

void AheadCapture::Begin() {
  Events.Resize(0);
  Bytes.Resize(0);
  Next = 0;
  NextByte = 0;
}

void AheadCapture::TakeUnpacked(const uint8_t* data, int length) {
  if (length <= 0) return;
  const int at = Bytes.Count;
  Bytes.Grow(length);
  memcpy(&Bytes[at], data, size_t(length));
  Events.Push(Event{uint32_t(length), 0});
}

void AheadCapture::TakeText(const char* text, int channel) {
  const size_t length = strlen(text);
  // Console texts are cut at the formatting buffers' size long before this.
  if (length == 0 || length > 0x10000) return;
  const int at = Bytes.Count;
  Bytes.Grow(int(length) + 1);
  memcpy(&Bytes[at], text, length + 1);
  Events.Push(Event{uint32_t(length + 1), channel == 0 ? CONSOLE_OUT : channel});
}

void AheadCapture::Replay(File* output) {
  while (Next < Events.Count) {
    const Event e = Events[Next++];
    const uint8_t* bytes = &Bytes[int(NextByte)];
    NextByte += e.Length;
    if (e.Channel != 0)
      ConsoleWrite(reinterpret_cast<const char*>(bytes), e.Channel);
    else if (output != nullptr)
      output->Write(bytes, int64_t(e.Length));
  }
}

void AheadCapture::Trim() {
  if (Bytes.Capacity > TRIM_SIZE) Bytes.Clear();
  if (Events.Capacity > int(TRIM_SIZE / sizeof(Event))) Events.Clear();
}
