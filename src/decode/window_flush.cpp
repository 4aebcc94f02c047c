// The LZ decoder's window written out, with its scheduled filter runs.
//
// FlushWindow writes the window out up to each scheduled block, runs the
// block through the filter machine once it is complete, writes the machine's
// output instead of the raw bytes (cut at the entry's declared size, like
// the window's own bytes), and passes the output straight on to
// further runs scheduled over the same block with its length (a chain). The
// timing of the flushes is part of the format: runs are scheduled relative
// to the position of the last one.
//
// Every window position is masked; a block whose length the window can
// never hold leaves its run pending, which corrupts the entry's output (a
// CRC error) but touches nothing outside.
#include "decode/filter_records.h"
#include "decode/lz_decoder.h"

// Removes the slots FlushWindow emptied, keeping the order of the rest.
static void CloseUpSchedule(DynArray<FilterRecord*>& schedule) {
  int used = 0;
  for (int i = 0; i < schedule.Count; i++)
    if (schedule[i] != nullptr) schedule[used++] = schedule[i];
  schedule.Resize(used);
}

void LzDecoder::FlushWindow() {
  int border = FlushedPos;
  uint32_t size = uint32_t(DecodePos - border) & LZ_WINDOW_MASK;
  for (int i = 0; i < Schedule.Count; i++) {
    FilterRecord* run = Schedule[i];
    if (run == nullptr) continue;
    if (run->AfterWrap) {
      run->AfterWrap = false;
      continue;
    }
    const int start = run->RangeStart;
    const uint32_t length = run->RangeLength;
    if ((uint32_t(start - border) & LZ_WINDOW_MASK) >= size) continue;
    if (border != start) {
      EmitRange(border, start);
      border = start;
      size = uint32_t(DecodePos - border) & LZ_WINDOW_MASK;
    }
    if (length > size) {
      // Not decoded completely yet: write what lies before it and wait.
      for (int j = i; j < Schedule.Count; j++)
        if (Schedule[j] != nullptr) Schedule[j]->AfterWrap = false;
      FlushedPos = border;
      CloseUpSchedule(Schedule);
      return;
    }
    const int end = int((uint32_t(start) + length) & LZ_WINDOW_MASK);
    // The entry earns interpreter time by the bytes decoded for its blocks,
    // never by a chain's passes over the same bytes.
    Machine.GrantForBytes(length);
    if (start < end || end == 0 || length == 0) {
      // In one piece: the machine loads it as its run goes.
      RunFilter(run, Window + start, length);
    } else {
      // A block that wraps the window goes to the machine in one piece.
      const uint32_t first = uint32_t(LZ_WINDOW_SIZE - start);
      Machine.LoadBytes(0, Window + start, first);
      Machine.LoadBytes(first, Window, uint32_t(end));
      RunFilter(run);
    }
    uint8_t* out = run->Program.OutputData;
    uint32_t n = run->Program.OutputSize;
    delete run;
    Schedule[i] = nullptr;
    while (i + 1 < Schedule.Count) {
      FilterRecord* next = Schedule[i + 1];
      if (next == nullptr || next->RangeStart != start || next->RangeLength != n) break;
      Machine.LoadBytes(0, out, n);
      RunFilter(next);
      out = next->Program.OutputData;
      n = next->Program.OutputSize;
      delete next;
      Schedule[++i] = nullptr;
    }
    // Cut at DestSize like the window's own bytes: a program may declare up
    // to 240 KiB of output for a 1-byte block, and a well-formed entry's
    // filtered output never runs past its declared size.
    EmitBytes(out, int(n));
    border = end;
    size = uint32_t(DecodePos - border) & LZ_WINDOW_MASK;
  }
  EmitRange(border, DecodePos);
  FlushedPos = DecodePos;
  CloseUpSchedule(Schedule);
}
