// EntryCoder: codes the packer's entries with LZ, with PPM, or with both in
// one solid run; and the trial that picks one of them per file.
//
// Each entry is coded whole by one coder. Within a solid run the decoder
// carries one state for both kinds of block: the window, the LZ tables and
// distances, the PPM model and its escape byte, the filter programs. The
// rules that keep the two encoders in step with it:
//
// - The decoder starts an entry of a run by reading a block start only when
//   the entry before left it without LZ tables. An LZ entry followed by a PPM
//   entry therefore ends with the "tables next" bit; the caller says so at
//   BeginEntry (`tablesNext`), as the bit is written before the next file is
//   looked at.
// - An encoder that has not coded an entry of the current run starts its
//   first one there as a non-solid entry would: LZ with zero distances and
//   zero table lengths (nothing in the run has changed them), PPM with a new
//   model and the escape byte 2. The archive entry is solid all the same;
//   only the matches into the run's earlier entries are given up.
// - The bytes one encoder codes reach the decoder's window, so the other
//   encoder, once it has coded in the run, remembers them (Remember) to keep
//   its match distances right. These are the bytes as coded: a filter's
//   output, not the file's bytes.
//
// A non-solid entry begins a new run for both encoders. An entry the caller
// drops (stored instead, because packing did not pay) leaves the encoders
// out of step with the decoder; the caller begins the next entry non-solid,
// as it does for LZ alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"

namespace pack {

// Bytes of a file's start that ChooseCoder compares the two coders on.
enum { CODER_TRIAL_BYTES = 1 << 20 };

class EntryCoder {
 public:
  // Either encoder may be null when the run never uses it; both write to
  // `out` (the PPM encoder was made with it).
  EntryCoder(LzEncoder* lz, PpmEncoder* ppm, std::vector<uint8_t>* out,
             const PpmEncodeOptions& ppmOptions);

  // `ppm`: code the entry with PPM (else LZ). `solid`: the entry continues
  // the run. `tablesNext`: an LZ entry ends so that a PPM entry may follow.
  void BeginEntry(bool ppm, bool solid, bool tablesNext);
  void Encode(const uint8_t* data, size_t size);
  void FilterRecord(const uint8_t* record, size_t size);
  void Finish();
  // No entry after this one continues the run (before Finish).
  void EndsRun() {
    if (!UsePpm && Lz != nullptr) Lz->EndsRun();
  }
  // The PPM encoder refused a symbol (a fault of ours, never of the input).
  bool Failed() const { return HasFailed; }

  // Adapters for FilterFeeder (context: the EntryCoder).
  static void EmitData(void* context, const uint8_t* data, size_t size);
  static void EmitRecord(void* context, const uint8_t* record, size_t size);

 private:
  LzEncoder* Lz;
  PpmEncoder* Ppm;
  std::vector<uint8_t>* Out;
  PpmEncodeOptions PpmOptions;
  bool UsePpm = false;
  bool LzInRun = false;   // the LZ encoder has coded an entry of this run
  bool PpmInRun = false;  // the PPM encoder has
  bool HasFailed = false;
};

// Whether a file's first bytes look like data no coder can shrink (already
// compressed: gzip, xz, PNG, JPEG): bytes spread so evenly over all 256
// values that a model of their frequencies alone costs almost 8 bits each.
// PPM grows such data by about 3% (every byte escapes from contexts it has
// never been seen in), more than a solid run lets a file grow before it is
// stored and the run ends; LZ codes it as literals within a fraction of a
// percent. `data` is the file's start, up to INCOMPRESSIBLE_SAMPLE bytes;
// a file shorter than INCOMPRESSIBLE_MIN is never judged: so small a sample
// reads random bytes as less even than they are, and so small a file's
// growth fits the run's limit anyway.
enum { INCOMPRESSIBLE_MIN = 16 << 10, INCOMPRESSIBLE_SAMPLE = 64 << 10 };
bool LooksIncompressible(const uint8_t* data, size_t size);

// Codes `size` bytes (at most CODER_TRIAL_BYTES are looked at) with each
// coder from a fresh state and tells whether PPM came out smaller. The LZ
// encoder is made anew for each trial (a non-solid entry starts it afresh
// anyway, LzEncoder::BeginEntry); the PPM model restarts at
// every entry by itself and is kept, with its memory.
class CoderTrial {
 public:
  CoderTrial(int level, const PpmEncodeOptions& ppmOptions);
  bool PrefersPpm(const uint8_t* data, size_t size);

  size_t LastLzSize = 0;
  size_t LastPpmSize = 0;

 private:
  int Level;
  std::vector<uint8_t> Out;
  PpmEncoder Ppm;
  PpmEncodeOptions PpmOptions;
};

}  // namespace pack
