// Multi-volume output of vokpack (--volume-size).
//
// The packer first writes the whole archive as one file (its temporary
// output); WriteVolumes then lays that archive out again as a set of volume
// files of at most the volume size each. Splitting after the fact keeps the
// encoders and the streaming writer unaware of volumes, and every byte of a
// volume is known before it is written.
//
// Each volume is a complete archive: (the module, in front of the first
// volume of a self-extracting set,) the marker, an archive header with
// AF_VOLUME (and AF_NEW_NUMBERING under the new naming scheme), blocks, and
// an end block, which carries XF_NEXT_VOLUME in every volume but the last.
// An entry whose data does not fit the room left is split: the part in this
// volume gets EF_SPLIT_AFTER and, as DataCrc, the CRC-32 of its packed bytes;
// the data goes on in the next volume under the same header with
// EF_SPLIT_BEFORE and the size of the part stored there; the last part keeps
// the CRC of the unpacked data. Service blocks (the comment) are split the
// same way; a volume too small for one block header and a byte of its data is
// an error.
//
// Names. The first volume is OUTPUT under the old scheme (name.vok, then
// name.v00, name.v01, ...), and OUTPUT with ".part1" before its extension
// under the new one (name.part1.vok, name.part2.vok, ...; an OUTPUT that
// already ends in .partN keeps its name; one without extension gets ".vok",
// or ".sfx" for a self-extracting program, so that its successor is
// name.part2.vok). Every later name comes from the module's own
// AdvanceVolumeName, so the packer names the volumes exactly as the module
// looks for them.
//
// No partial output: the volumes are written into a temporary directory
// beside OUTPUT and renamed into place only when all are complete; a failure,
// SIGINT or SIGTERM removes them.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "pack/pack_options.h"

namespace pack {

// The first volume's path for OUTPUT.
std::string FirstVolumeName(const std::string& output, bool oldNames, bool sfx);
// The path of the volume after `path` (its directory kept); false when the
// name cannot go on (it would outgrow the module's name buffer).
bool NextVolumeName(std::string& path, bool oldNames);

// Splits the archive held in `single` (read from its start; a module may
// stand in front of the archive) into the volumes of `options`, named from
// options.Output. The paths written are added to `names`. False with `error`
// set on failure, when nothing of the set is left behind.
bool WriteVolumes(FILE* single, const PackOptions& options, std::vector<std::string>* names,
                  std::string& error);

}  // namespace pack
