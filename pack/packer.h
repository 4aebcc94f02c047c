// The packing driver behind vokpack.
//
// One run: refuse what the command line already shows cannot work, ask for
// the password, walk the PATHs (tree_walk.h), open a temporary file beside
// OUTPUT (temp_output.h), put the module in front when a self-extracting
// program is asked for (sfx_module.h), write the marker and the archive
// header, then one entry per item (file_streamer.h, in the solid runs that
// solid_run_plan.h lays out), then the end block, and finally give the file
// its mode and rename it to OUTPUT, or lay it out as volumes
// (volume_writer.h). Any failure removes the temporary file, so OUTPUT is
// either the complete new archive or left as it was. What the run says goes
// through PackReport (pack_report.h).
#pragma once

#include <string>

#include "pack/pack_options.h"
#include "pack/pack_report.h"

namespace pack {

// Packs as the options say; returns the exit code (PX_OK, PX_FAILED).
// `selfPath` is the packer's own executable, beside which the module is
// looked for first.
int RunPacker(const PackOptions& options, const std::string& selfPath, const PackConsole& console);

}  // namespace pack
