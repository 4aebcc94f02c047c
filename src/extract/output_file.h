// Creating an entry's output file, with the overwrite question.
//
// When the name exists the mode decides: OVW_NEVER skips, OVW_ALL goes on,
// OVW_KEEP reports it and fails (the caller reports the file as not created),
// OVW_ASK asks "_Yes_No_All_nEver_Rename_Quit". "All" and "nEver" change the
// run's OverwriteMode for every later file; Rename rewrites the name (a bare
// name replaces only the name part) and starts over with the new name. The
// end of standard input at the question counts as No: an existing file is
// never overwritten without a Yes or All.
//
// The file is made relative to its parent directory, reached below the
// current directory without following a link (beneath.h); missing parents
// are made on the way, and a link among them refuses the name (false, not
// rejected: the caller reports "Cannot create"). Yes and All replace the
// name: a regular file of ours with no second name is rewritten, anything
// else there (a link, a hard link, a FIFO, a socket, a device) is removed
// first, so nothing is ever written into an object reachable from elsewhere.
#pragma once

#include "platform/file.h"
#include "platform/strings.h"

struct RunOptions;

// name: FILE_NAME_MAX bytes, rewritten by Rename; wideName: its twin or null
// (emptied by Rename). rejected: true when the user or the mode skipped it.
bool CreateOutputFile(RunOptions* options, File* file, char* name, WideChar* wideName, int mode,
                      bool* rejected);
