// AheadCapture: an entry decoded before its turn to be shown and written.
//
// While the writer finishes the files before it (write_behind.h), the main
// thread decodes the next entry into memory: the unpacked bytes in the pieces
// the decoder hands out, and every console text the decoding prints (the
// progress figures, an error's messages), in one sequence. When the entry's
// turn comes (its question asked, its file made, its line begun), Replay
// gives the same texts to the console and the same pieces to the output file
// in the same order, so the file layer buffers and writes exactly as if the
// decoder wrote directly, and a failed write asks at the same place.
//
// Memory: every capture's bytes and texts go into one ring of RING_SIZE
// bytes, allocated once for the run (ReserveRing), so that no entry grows,
// moves or frees a buffer of its own: captures follow each other through
// the ring, and a capture's bytes are free again once the writer has
// replayed it (Release). A piece that reaches the ring's end goes on at its
// start; a text, which must be whole for the console, starts there. The
// main thread waits for room (WriteBehind's progress) when the writer is
// that far behind. A capture holds at most AHEAD_LIMIT bytes of data (larger
// entries are decoded in their turn) and TEXT_LIMIT bytes of text, so one
// capture always fits when the writer has caught up. 8 bytes per piece or
// text are kept besides; a capture that grew past TRIM_EVENTS gives them
// back once replayed.
#pragma once

#include <stdint.h>

#include "decode/packed_stream.h"
#include "platform/dyn_array.h"

class File;

enum {
  // The ring is what decoding ahead adds to the module's peak memory, so it
  // stays small beside the window; a capture (at most AHEAD_LIMIT +
  // TEXT_LIMIT + 64 KiB, and one passed-over end) must fit in it.
  AHEAD_LIMIT = 512 << 10,
  TEXT_LIMIT = 64 << 10,
  RING_SIZE = 768 << 10,
  TRIM_EVENTS = 8192,
};

class AheadCapture : public UnpackedSink {
 public:
  // The ring for the run; false when it cannot be had (no capture is made).
  static bool ReserveRing();
  // Ring bytes are taken from here on.
  void Begin();
  void TakeUnpacked(const uint8_t* data, int length) override;
  void TakeText(const char* text, int channel);
  // The sequence again: texts through ConsoleWrite, pieces to output->Write
  // (dropped when output is null: an entry tested or skipped). Replay empties
  // the capture as it goes, so a Terminate reached from within it (a failed
  // write answered Abort) finds nothing left to show.
  void Replay(File* output);
  // On the writer, after the entry's turn: its ring bytes are free again,
  // and a long list of events is given back.
  void Release();
  // On the main thread, with the writer idle: the capture being made is
  // dropped and its ring bytes taken back.
  void Discard();

 private:
  struct Event {
    uint32_t Length;
    int32_t Channel;  // 0: a piece of data; -1: ring bytes passed over; otherwise the console channel
  };
  // Room for `length` more bytes in the ring, waiting for the writer when
  // needed; the ring position they start at.
  uint64_t TakeRoom(uint32_t length);
  DynArray<Event> Events;
  int Next = 0;             // the first event not yet replayed
  uint64_t First = 0;       // ring position of the first byte
  uint64_t NextByte = 0;    // ring position of the next byte to replay
  uint64_t End = 0;         // ring position after the last byte
  uint64_t TextBytes = 0;
};
