// Filter records of the LZ decoder: reading them and scheduling their runs.
//
// A record (after LZ symbol 257, or PPM escape 3) is a flags byte, a body
// length and a body of numbers: the filter number, the block's start offset
// ahead of the decoding position, its length, register values, the byte-code
// of a new program and user data. Reading it schedules a run, which
// FlushWindow (window_flush.cpp) carries out when the window is written.
//
// Everything here comes from the archive. Filter numbers are checked against
// the program table, byte-code and user data sizes against their limits, the
// body is read through a private copy padded so that reads past its end stay
// inside, every window position is masked, and copies into machine memory
// are cut at its end by LoadBytes; the machine itself wraps every address it
// forms. A length the window can never hold leaves its run pending, which
// corrupts the entry's output (a CRC error) but touches nothing outside.
#include <assert.h>
#include <string.h>
#include <new>

#include "base/error_state.h"
#include "decode/decode_stop.h"
#include "decode/filter_records.h"
#include "decode/lz_decoder.h"
#include "platform/byte_order.h"

namespace {

enum {
  FILTER_MAX_CODE = 65535,
  FILTER_MAX_USER_DATA = 65535,
  FILTER_START_EXTRA = 258,  // added to the start offset with flag 0x40
  // Runs waiting for their block. A writer schedules a run just ahead of its
  // block, so a handful are pending at a time; without a bound, a few bytes
  // of hostile PPM data could pile up runs (each with its global data) until
  // memory ran out.
  FILTER_MAX_PENDING_RUNS = 8192,
};

FilterRecord* NewRecord() {
  FilterRecord* r = new (std::nothrow) FilterRecord;
  if (r == nullptr) ErrState.OutOfMemory();
  return r;
}

}  // namespace

bool LzDecoder::ReadFilterLz() {
  const int flags = int(Input.ReadBits(8));
  int length = (flags & 7) + 1;
  if (length == 7)
    length = int(Input.ReadBits(8)) + 7;
  else if (length == 8)
    length = int(Input.ReadBits(16));
  DynArray<uint8_t> body(length);
  for (int i = 0; i < length; i++) {
    if (Input.BytePos >= DataEnd - 1 && !FillInput() && i < length - 1) return STOP_INPUT_ENDED;
    body[i] = uint8_t(Input.ReadBits(8));
  }
  return ScheduleFilter(flags, body.Items, length);
}

bool LzDecoder::ReadFilterPpm() {
  const int flags = Ppm.DecodeByte();
  if (flags < 0) return STOP_CORRUPT;
  int length = (flags & 7) + 1;
  if (length == 7) {
    const int b = Ppm.DecodeByte();
    if (b < 0) return STOP_CORRUPT;
    length = b + 7;
  } else if (length == 8) {
    const int high = Ppm.DecodeByte();
    if (high < 0) return STOP_CORRUPT;
    const int low = Ppm.DecodeByte();
    if (low < 0) return STOP_CORRUPT;
    length = high * 256 + low;
  }
  DynArray<uint8_t> body(length);
  for (int i = 0; i < length; i++) {
    const int b = Ppm.DecodeByte();
    if (b < 0) return STOP_CORRUPT;
    body[i] = uint8_t(b);
  }
  return ScheduleFilter(flags, body.Items, length);
}

bool LzDecoder::ScheduleFilter(int flags, const uint8_t* body, int length) {
  FilterBitReader in;
  in.Load(body, length);
  Machine.Allocate();

  uint32_t k = uint32_t(RecentFilter);
  if (flags & 0x80) {
    const uint32_t v = in.ReadNumber();
    if (v == 0) {
      ResetFilters();
      k = 0;
    } else {
      k = v - 1;
    }
  }
  if (k > uint32_t(ProgramTable.Count) || k > uint32_t(PrevRangeLengths.Count)) return STOP_CORRUPT;
  if (Schedule.Count >= FILTER_MAX_PENDING_RUNS) return STOP_CORRUPT;
  RecentFilter = int(k);
  const bool isNew = k == uint32_t(ProgramTable.Count);
  FilterRecord* program;
  if (isNew) {
    program = NewRecord();
    ProgramTable.Push(program);
    PrevRangeLengths.Push(0);
  } else {
    program = ProgramTable[int(k)];
    program->UseCount++;
  }

  // Runs go behind the pending ones, in stream order. FlushWindow closes up
  // the slots it empties and a failed record takes its slot out again, so
  // the schedule never holds an empty slot here and the format's rule
  // (close up, then take the first empty slot) is a plain append.
  for (int i = 0; i < Schedule.Count; i++) assert(Schedule[i] != nullptr);
  FilterRecord* run = NewRecord();
  Schedule.Push(run);
  run->UseCount = program->UseCount;

  // A run whose record turns out bad is taken out again, so that the final
  // flush does not execute it half made.
  auto fail = [&]() {
    Schedule.Resize(Schedule.Count - 1);
    delete run;
    return STOP_CORRUPT;
  };

  uint32_t start = in.ReadNumber();
  if (flags & 0x40) start += FILTER_START_EXTRA;
  run->RangeStart = int((uint32_t(DecodePos) + start) & LZ_WINDOW_MASK);
  run->RangeLength = (flags & 0x20) ? in.ReadNumber() : uint32_t(PrevRangeLengths[int(k)]);
  run->AfterWrap =
      FlushedPos != DecodePos && uint32_t((FlushedPos - DecodePos) & LZ_WINDOW_MASK) <= start;
  PrevRangeLengths[int(k)] = int(run->RangeLength);

  uint32_t given = 0;
  uint32_t values[7] = {};
  if (flags & 0x10) {
    given = in.ReadBits(7);
    for (int r = 0; r < 7; r++)
      if (given & (1u << r)) values[r] = in.ReadNumber();
  }
  run->Program.PrepareRun(run->RangeLength, uint32_t(run->UseCount), given, values);

  if (isNew) {
    const uint32_t size = in.ReadNumber();
    // The byte-code must lie inside the record. Past the body everything reads
    // as zeros, and a record declaring 64 KiB of them would have the machine
    // compile 32 KiB of code for a few bytes of input, record after record.
    if (size == 0 || size > FILTER_MAX_CODE || !in.Holds(size)) return fail();
    DynArray<uint8_t> code{int(size)};
    in.ReadBytes(code.Items, size);
    Machine.Compile(code.Items, int(size), program->Program);
  }
  run->Program.SharedCommands = &program->Program.Commands;
  run->Program.CommandCount = program->Program.CommandCount;
  const int staticSize = program->Program.StaticBytes.Count;
  if (staticSize >= 1 && staticSize < FM_GLOBAL_SIZE)
    run->Program.StaticBytes = program->Program.StaticBytes;

  DynArray<uint8_t>& global = run->Program.GlobalBytes;
  if (flags & 0x08) {
    const uint32_t size = in.ReadNumber();
    if (size > FILTER_MAX_USER_DATA) return fail();
    // The machine sees only the first FM_GLOBAL_SIZE bytes of global data,
    // and nothing is read behind the user data, so the rest is not kept.
    const uint32_t kept = size < uint32_t(FM_GLOBAL_SIZE - FMG_FIXED_SIZE)
                              ? size
                              : uint32_t(FM_GLOBAL_SIZE - FMG_FIXED_SIZE);
    global.Resize(FMG_FIXED_SIZE + int(kept));
    in.ReadBytes(global.Items + FMG_FIXED_SIZE, kept);
  }
  return true;
}

void LzDecoder::RunFilter(FilterRecord* run, const uint8_t* block, uint32_t length) {
  run->Program.SetPosition(uint64_t(Written));
  if (block != nullptr)
    Machine.LoadAndInvoke(run->Program, block, length);
  else
    Machine.Invoke(run->Program);
}

void LzDecoder::ResetFilters() {
  for (int i = 0; i < ProgramTable.Count; i++) delete ProgramTable[i];
  for (int i = 0; i < Schedule.Count; i++) delete Schedule[i];
  ProgramTable.Clear();
  Schedule.Clear();
  PrevRangeLengths.Clear();
  RecentFilter = 0;
}
