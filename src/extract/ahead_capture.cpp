// AheadCapture: the pieces and texts of an entry decoded ahead, kept in order
// in the run's ring.
//
// Ring positions count bytes from the start of the run; byte p lives at
// Ring[p % RING_SIZE]. The main thread writes at Head, the writer gives back
// up to Tail as it finishes entries, in order; the bytes in [Tail, Head) are
// taken. Head is the main thread's alone; Tail is stored by the writer after
// its replay and read by the main thread before it writes over the bytes.
#include "extract/ahead_capture.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "base/console.h"
#include "base/error_state.h"
#include "extract/write_behind.h"
#include "platform/file.h"

namespace {

uint8_t* Ring = nullptr;
uint64_t Head = 0;
std::atomic<uint64_t> Tail(0);

uint32_t ToRingEnd(uint64_t position) {
  return uint32_t(RING_SIZE - position % RING_SIZE);
}

}  // namespace

bool AheadCapture::ReserveRing() {
  // Kept for the whole run: the writer may replay from it until the exit.
  if (Ring == nullptr) Ring = static_cast<uint8_t*>(malloc(RING_SIZE));
  return Ring != nullptr;
}

void AheadCapture::Begin() {
  Events.Resize(0);
  Next = 0;
  First = Head;
  NextByte = Head;
  End = Head;
  TextBytes = 0;
}

uint64_t AheadCapture::TakeRoom(uint32_t length) {
  // A capture is far smaller than the ring (AHEAD_LIMIT + TEXT_LIMIT and one
  // passed-over end): once every entry before it is replayed, it fits.
  while (Head + length - Tail.load() > RING_SIZE && WriteBehind::Busy()) WriteBehind::WaitProgress();
  const uint64_t at = Head;
  Head += length;
  End = Head;
  return at;
}

void AheadCapture::TakeUnpacked(const uint8_t* data, int length) {
  if (length <= 0) return;
  // The decoder cuts its output at the entry's size, at most AHEAD_LIMIT.
  if (End - First + uint64_t(length) > AHEAD_LIMIT + uint64_t(TEXT_LIMIT) + 0x10000)
    ErrState.OutOfMemory();
  uint32_t left = uint32_t(length);
  while (left > 0) {
    const uint32_t take = left < ToRingEnd(Head) ? left : ToRingEnd(Head);
    const uint64_t at = TakeRoom(take);
    memcpy(Ring + at % RING_SIZE, data, take);
    Events.Push(Event{take, 0});
    data += take;
    left -= take;
  }
}

void AheadCapture::TakeText(const char* text, int channel) {
  const size_t length = strlen(text);
  // Console texts are cut at the formatting buffers' size long before this.
  if (length == 0 || length > 0x10000 || TextBytes + length > TEXT_LIMIT) return;
  const uint32_t size = uint32_t(length + 1);
  if (ToRingEnd(Head) < size) {
    const uint32_t rest = ToRingEnd(Head);
    TakeRoom(rest);
    Events.Push(Event{rest, -1});
  }
  const uint64_t at = TakeRoom(size);
  memcpy(Ring + at % RING_SIZE, text, size);
  TextBytes += size;
  Events.Push(Event{size, channel == 0 ? CONSOLE_OUT : channel});
}

void AheadCapture::Replay(File* output) {
  while (Next < Events.Count) {
    const Event e = Events[Next++];
    const uint8_t* bytes = Ring + NextByte % RING_SIZE;
    NextByte += e.Length;
    if (e.Channel > 0)
      ConsoleWrite(reinterpret_cast<const char*>(bytes), e.Channel);
    else if (e.Channel == 0 && output != nullptr)
      output->Write(bytes, int64_t(e.Length));
  }
}

void AheadCapture::Discard() {
  Head = First;
  Begin();
}

void AheadCapture::Release() {
  Tail.store(End);
  if (Events.Capacity > TRIM_EVENTS) Events.Clear();
}
