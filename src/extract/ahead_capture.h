// AheadCapture: an entry decoded before its turn to be shown and written.
//
// While the writer finishes the previous file (write_behind.h), the main
// thread decodes the next entry into memory: the unpacked bytes in the pieces
// the decoder hands out, and every console text the decoding prints (the
// progress figures, an error's messages), in one sequence. When the entry's
// turn comes (its question asked, its file made, its line begun), Replay
// gives the same texts to the console and the same pieces to the output file
// in the same order, so the file layer buffers and writes exactly as if the
// decoder wrote directly, and a failed write asks at the same place.
//
// Memory: the entry's bytes (at most AHEAD_LIMIT: larger entries are decoded
// in their turn), the texts, and 8 bytes per piece or text; a capture that
// grew past TRIM_SIZE gives its memory back once replayed.
#pragma once

#include <stdint.h>

#include "decode/packed_stream.h"
#include "platform/dyn_array.h"

class File;

enum { AHEAD_LIMIT = 1 << 20, TRIM_SIZE = 256 << 10 };

class AheadCapture : public UnpackedSink {
 public:
  void Begin();
  void TakeUnpacked(const uint8_t* data, int length) override;
  void TakeText(const char* text, int channel);
  // The sequence again: texts through ConsoleWrite, pieces to output->Write
  // (dropped when output is null: an entry tested or skipped). Replay empties
  // the capture as it goes, so a Terminate reached from within it (a failed
  // write answered Abort) finds nothing left to show.
  void Replay(File* output);
  // Gives back the memory of a capture that grew past TRIM_SIZE.
  void Trim();

 private:
  struct Event {
    uint32_t Length;
    int32_t Channel;  // 0: a piece of data; otherwise the console channel
  };
  DynArray<Event> Events;
  DynArray<uint8_t> Bytes;  // the pieces and texts, one after another
  int Next = 0;             // the first event not yet replayed
  int64_t NextByte = 0;
};
