// Creating an entry's output file, with the overwrite question.
//
// When the name exists the mode decides: OVW_NEVER skips, OVW_ALL goes on,
// OVW_KEEP reports it and fails (the caller reports the file as not created),
// OVW_ASK asks "_Yes_No_All_nEver_Rename_Quit". "All" and "nEver" change the
// run's OverwriteMode for every later file; Rename rewrites the name (a bare
// name replaces only the name part) and starts over with the new name. The
// end of standard input at the question counts as No: an existing file is
// never overwritten without a Yes or All. A first failed creation is retried
// once after clearing the attributes of the name (a read-only file in the
// way) and making the missing parent directories.
#pragma once

#include "platform/file.h"
#include "platform/strings.h"

struct RunOptions;

// name: FILE_NAME_MAX bytes, rewritten by Rename; wideName: its twin or null
// (emptied by Rename). rejected: true when the user or the mode skipped it.
bool CreateOutputFile(RunOptions* options, File* file, char* name, WideChar* wideName, int mode,
                      bool* rejected);
