// The packer's side of filters: choosing a filter for a file, the forward
// transforms, and the filter records the LZ (or PPM) encoder emits.
//
// A filtered file is cut into blocks no longer than the module's routine
// accepts. For each block the encoder emits, at the decoding position where
// the block starts, symbol 257 followed by the record bytes (or, in a PPM
// block, the escape byte, 3 and the same bytes), and then codes the block's
// filtered bytes as ordinary data. The record asks for the block starting 0
// bytes ahead, so the run is never deferred past a window wrap; the module
// runs it once the block is complete and writes the routine's output, which
// is the file's original bytes, in place of the filtered ones.
//
// Forward transforms are the exact inverses of the module's routines on the
// data they are used for: the x86 filters for positions below 2 GiB, delta
// and audio for channel counts up to the block length, and pixel prediction
// for row widths that are multiples of 3 and at least 6 (narrower or odd
// widths would make the module read bytes of the block it has not written
// yet, whose value the encoder cannot know).
//
// FilterRecordWriter mirrors the module's program table, recent filter
// number and previous block lengths, so that records reuse programs and
// lengths exactly as the module will understand them; keep one per packed
// stream (one per entry, or one for a whole solid run).
#pragma once

#include <stdint.h>

#include "pack/pack_options.h"
#include "platform/dyn_array.h"

struct FilterPlan {
  int Kind = 0;         // a StandardKind, 0 for none
  uint32_t Param = 0;   // channels (delta, audio) or row width in bytes (rgb)
  uint32_t Param2 = 0;  // rgb: first byte of the colour-difference pass
};

// The plan for a file: the explicit choice, or for FILTER_AUTO the automatic
// one (x86 calls for x86 ELF and PE executables; delta where the bytes show
// fixed-size records of 2 to 32 bytes, judged by the order-0 entropy of the
// differences at each record size on a sample). False for an explicit
// choice whose parameter the filter cannot take.
bool PlanFilter(pack::FilterChoice choice, int arg, const uint8_t* data, int64_t size,
                FilterPlan& plan);

// The largest block the plan's filter is applied to at once.
uint32_t FilterBlockLimit(const FilterPlan& plan);

// Forward transform of one block of n bytes at file position pos: out gets
// the bytes whose filtering by the module gives back in.
void ApplyFilterForward(const FilterPlan& plan, const uint8_t* in, uint32_t n, uint32_t pos,
                        uint8_t* out);

// Every field of a record, for tests that build records of any form.
struct FilterRecordFields {
  int Flags = 0;              // bits 3-7 as in the record; bits 0-2 are set by the writer
  uint32_t NumberValue = 0;   // with flag 0x80: filter number + 1 (0 resets)
  uint32_t StartOffset = 0;   // s, without the 258 of flag 0x40
  uint32_t Length = 0;        // with flag 0x20
  uint32_t RegisterMask = 0;  // with flag 0x10: bit r for register r
  uint32_t Registers[7] = {};
  const uint8_t* Code = nullptr;  // written when CodeSize > 0 (a new number)
  int CodeSize = 0;
  const uint8_t* UserData = nullptr;  // with flag 0x08
  int UserDataSize = 0;
  bool UserDataSizeOnly = false;  // tests: the size without the bytes (a size the module refuses)
};

enum {
  FRF_USER_DATA = 0x08,
  FRF_REGISTERS = 0x10,
  FRF_LENGTH = 0x20,
  FRF_START_258 = 0x40,
  FRF_NUMBER = 0x80,
};

// The record bytes after symbol 257: flags, the length framing and the body.
void BuildFilterRecord(const FilterRecordFields& fields, DynArray<uint8_t>& record);

class FilterRecordWriter {
 public:
  // A new packed stream (a non-solid entry): the module forgets its programs.
  void Reset();
  // The record for one block of `plan`'s filter starting at the current
  // decoding position, `length` bytes long.
  void Record(const FilterPlan& plan, uint32_t length, DynArray<uint8_t>& record);

 private:
  DynArray<int> ProgramKinds;  // per filter number
  DynArray<uint32_t> PrevLengths;
  int Recent = 0;
};

// Feeds one file through its filter, block by block, in stream order: for
// each block the record (to be coded as symbol 257 and its bytes) and then
// the block's filtered bytes (to be coded as data). Without a filter the
// bytes pass straight through. Input may come in pieces of any size.
//
//   feeder.EmitRecord = [](void* c, const uint8_t* p, size_t n) {
//     static_cast<LzEncoder*>(c)->EncodeFilterRecord(p, n); };
//   feeder.EmitData = [](void* c, const uint8_t* p, size_t n) {
//     static_cast<LzEncoder*>(c)->Encode(p, n); };
//   feeder.Context = &encoder;
//   feeder.Begin(plan, &records);  ... feeder.Add(data, n) ...  feeder.End();
class FilterFeeder {
 public:
  void Begin(const FilterPlan& plan, FilterRecordWriter* records);
  void Add(const uint8_t* data, size_t n);
  void End();

  void (*EmitRecord)(void* context, const uint8_t* bytes, size_t n) = nullptr;
  void (*EmitData)(void* context, const uint8_t* bytes, size_t n) = nullptr;
  void* Context = nullptr;

 private:
  void Flush();

  FilterPlan Plan;
  FilterRecordWriter* Records = nullptr;
  DynArray<uint8_t> Pending;
  DynArray<uint8_t> Filtered;
  uint32_t Limit = 0;
  uint64_t Position = 0;  // file offset of the pending block
};
