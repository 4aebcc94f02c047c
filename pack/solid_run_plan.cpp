// SolidRunPlan: the solid decision, the coder per file, the run's state.
#include "pack/solid_run_plan.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "pack/entry_coder.h"

namespace pack {

namespace {

bool SolidByDefault(const PackOptions& options, const std::vector<PackItem>& items) {
  if (options.Solid || options.NoSolid) return options.Solid;
  size_t files = 0;
  for (const PackItem& item : items) files += item.IsDirectory ? 0 : 1;
  return files > 1;
}

}  // namespace

SolidRunPlan::SolidRunPlan(const PackOptions& options, const std::vector<PackItem>& items)
    : Options(options), Items(items), IsSolid(SolidByDefault(options, items)) {}

bool SolidRunPlan::ChooseCoders(PpmEncoder* ppm, const PpmEncodeOptions& ppmOptions,
                                uint8_t* buffer, PackReport& report) {
  PpmItems.assign(Items.size(), Options.Method == METHOD_PPM);
  HasPpm = ppm != nullptr;
  if (!HasPpm) return true;
  const size_t bytes = (size_t(Options.PpmMemoryMb) << 20) + (size_t(4) << 20);
  void* probe = malloc(bytes);
  if (probe == nullptr) {
    return report.Refuse("not enough memory for a PPM model of " +
                         std::to_string(Options.PpmMemoryMb) + " MB (try a smaller --ppm-memory)");
  }
  free(probe);
  ppm->Model.Start(ppmOptions.Megabytes, PpmEncoder::EncodableOrder(ppmOptions.Order));
  if (Options.Method == METHOD_PPM) {
    if (IsSolid) CodeIncompressibleWithLz(buffer);
    return true;
  }
  if (Options.Method != METHOD_AUTO) return true;
  CoderTrial trial(Options.Level, ppmOptions);
  for (size_t i = 0; i < Items.size(); i++) {
    if (Items[i].IsDirectory || Items[i].Size == 0) continue;
    // An unreadable file is reported when its turn comes.
    FILE* in = fopen(Items[i].SourcePath.c_str(), "rb");
    if (in == nullptr) continue;
    const size_t n = fread(buffer, 1, CODER_TRIAL_BYTES, in);
    fclose(in);
    PpmItems[i] = n > 0 && trial.PrefersPpm(buffer, n);
  }
  return true;
}

void SolidRunPlan::CodeIncompressibleWithLz(uint8_t* buffer) {
  for (size_t i = 0; i < Items.size(); i++) {
    if (Items[i].IsDirectory || Items[i].Size < INCOMPRESSIBLE_MIN) continue;
    // An unreadable file is reported when its turn comes.
    FILE* in = fopen(Items[i].SourcePath.c_str(), "rb");
    if (in == nullptr) continue;
    const size_t n = fread(buffer, 1, INCOMPRESSIBLE_SAMPLE, in);
    fclose(in);
    if (LooksIncompressible(buffer, n)) PpmItems[i] = false;
  }
}

bool SolidRunPlan::UsesLz() const {
  for (size_t i = 0; i < Items.size(); i++)
    if (!Items[i].IsDirectory && Items[i].Size > 0 && !PpmItems[i]) return true;
  return false;
}

bool SolidRunPlan::PpmMayFollow(size_t index) const {
  if (!HasPpm || !IsSolid) return false;
  for (size_t i = index + 1; i < Items.size(); i++) {
    const PackItem& next = Items[i];
    if (next.IsDirectory || next.Size == 0) continue;
    return PpmItems[i];
  }
  return false;
}

uint64_t SolidRunPlan::Limit(const PackItem& item, bool lastFile) const {
  return IsSolid && !lastFile ? item.Size + item.Size / 64 + Options.SolidSlack : item.Size;
}

}  // namespace pack
