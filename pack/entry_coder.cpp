// EntryCoder and CoderTrial: see the header for the rules of mixed runs.
#include "pack/entry_coder.h"

#include <math.h>
#include <stdint.h>

namespace pack {

EntryCoder::EntryCoder(LzEncoder* lz, PpmEncoder* ppm, std::vector<uint8_t>* out,
                       const PpmEncodeOptions& ppmOptions)
    : Lz(lz), Ppm(ppm), Out(out), PpmOptions(ppmOptions) {}

void EntryCoder::BeginEntry(bool ppm, bool solid, bool tablesNext) {
  if (!solid) LzInRun = PpmInRun = false;
  UsePpm = ppm;
  if (UsePpm) {
    // Without a PPM entry before it in the run, a new model with the
    // escape byte 2: what the decoder has at the start of a run.
    Ppm->BeginEntry(PpmInRun, PpmOptions);
    PpmInRun = true;
  } else {
    Lz->BeginEntry(LzInRun, Out);
    Lz->SetEndTablesNext(tablesNext);
    LzInRun = true;
  }
}

void EntryCoder::Encode(const uint8_t* data, size_t size) {
  if (UsePpm) {
    if (!Ppm->Encode(data, size)) HasFailed = true;
    if (Lz != nullptr && LzInRun) Lz->Remember(data, size);
  } else {
    Lz->Encode(data, size);
    if (Ppm != nullptr && PpmInRun) Ppm->Remember(data, size);
  }
}

void EntryCoder::FilterRecord(const uint8_t* record, size_t size) {
  if (UsePpm) {
    if (!Ppm->FilterRecord(record, size)) HasFailed = true;
  } else {
    Lz->EncodeFilterRecord(record, size);
  }
}

void EntryCoder::Finish() {
  if (UsePpm) {
    if (!Ppm->Finish()) HasFailed = true;
  } else {
    Lz->Finish();
  }
}

void EntryCoder::EmitData(void* context, const uint8_t* data, size_t size) {
  static_cast<EntryCoder*>(context)->Encode(data, size);
}

void EntryCoder::EmitRecord(void* context, const uint8_t* record, size_t size) {
  static_cast<EntryCoder*>(context)->FilterRecord(record, size);
}

bool LooksIncompressible(const uint8_t* data, size_t size) {
  if (size < INCOMPRESSIBLE_MIN) return false;
  if (size > INCOMPRESSIBLE_SAMPLE) size = INCOMPRESSIBLE_SAMPLE;
  uint32_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  // The order-0 entropy of the sample, in bits per byte. Uniform random
  // bytes measure about 7.989 on 16 KiB and 7.997 on 64 KiB (the sample's
  // own spread costs 255 / (2 n ln 2)); deflate's output as much; text 4 to
  // 5 and executables about 6, far below the bound.
  double bits = 0;
  for (uint32_t c : counts) {
    if (c == 0) continue;
    const double p = double(c) / double(size);
    bits -= p * log2(p);
  }
  return bits >= 7.9;
}

CoderTrial::CoderTrial(int level, const PpmEncodeOptions& ppmOptions)
    : Level(level), Ppm(&Out), PpmOptions(ppmOptions) {}

bool CoderTrial::PrefersPpm(const uint8_t* data, size_t size) {
  if (size > CODER_TRIAL_BYTES) size = CODER_TRIAL_BYTES;
  Out.clear();
  {
    LzEncoder lz(Level);
    lz.BeginEntry(false, &Out);
    lz.Encode(data, size);
    lz.Finish();
  }
  LastLzSize = Out.size();
  Out.clear();
  LastPpmSize = PpmPackEntry(Ppm, data, size, PpmOptions, false) ? Out.size() : SIZE_MAX;
  Out.clear();
  return LastPpmSize < LastLzSize;
}

}  // namespace pack
