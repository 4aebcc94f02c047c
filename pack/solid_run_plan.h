// SolidRunPlan: which files form a solid run, which coder each file gets,
// and where the current run stands.
//
// --solid and --no-solid decide; without either, two or more files (given
// or found in directories) make one solid run, as a tar stream would, since
// matches and tables then reach across files. A single file gains nothing
// from the flag.
//
// A stored file in a solid run at a packing level breaks the run, as the
// decoder's window never sees its bytes: the next packed file starts afresh,
// without EF_SOLID, and loses the history of the files before. So inside a
// solid run a file that grows a little by packing (incompressible data, by
// less than 1/64 and PackOptions::SolidSlack bytes; coded as literals it
// grows by far less) stays packed when more files follow.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/pack_options.h"
#include "pack/pack_report.h"
#include "pack/ppm_encoder.h"
#include "pack/tree_walk.h"

namespace pack {

class SolidRunPlan {
 public:
  // `items` (the walk's) must outlive the plan.
  SolidRunPlan(const PackOptions& options, const std::vector<PackItem>& items);

  bool Solid() const { return IsSolid; }

  // Which coder each file gets: one for all, or with --method auto the one
  // that codes the file's first part smaller (read into `buffer`, of at
  // least CODER_TRIAL_BYTES). `ppm`, null when PPM is not used, has its
  // model's memory taken here, before the output exists, so that a failure
  // leaves nothing behind; false, reported, when it cannot be had.
  bool ChooseCoders(PpmEncoder* ppm, const PpmEncodeOptions& ppmOptions, uint8_t* buffer,
                    PackReport& report);
  // Per item of the walk: coded with PPM.
  const std::vector<bool>& UsePpm() const { return PpmItems; }
  // Whether a file is coded with LZ (with --ppm: one that LooksIncompressible
  // in a solid run).
  bool UsesLz() const;

  // Whether a later file of the run may be coded with PPM: an LZ entry
  // before it must then end with the tables-next bit. Empty files and
  // directories are stored outside the stream and do not count.
  bool PpmMayFollow(size_t index) const;

  // Packing a file continues the run when a packed file has begun it.
  bool Continuing() const { return IsSolid && RunBegun; }
  void FilePacked() { RunBegun = true; }
  void FileStored() { RunBegun = false; }
  // The packed size at which packing `item` gives up for storing.
  uint64_t Limit(const PackItem& item, bool lastFile) const;

 private:
  // With --ppm, a solid run codes the files whose start LooksIncompressible
  // with LZ: PPM would grow them past the run's limit, and storing them
  // would end the run, the model's statistics and the matches into them
  // with it (a tree's second copy of a .gz file would be stored too).
  void CodeIncompressibleWithLz(uint8_t* buffer);

  const PackOptions& Options;
  const std::vector<PackItem>& Items;
  bool IsSolid = false;
  bool HasPpm = false;
  bool RunBegun = false;  // a packed file has begun the current solid run
  std::vector<bool> PpmItems;
};

}  // namespace pack
