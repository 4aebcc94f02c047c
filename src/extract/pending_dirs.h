// Directory entries finish last: their mode and time are set once nothing
// more is written into them.
//
// A directory that must receive files is kept open to its owner (rwx for the
// owner, the stored bits for the rest) while it is filled: an archive may
// hold a 0555 directory, or a read-only DOS one, with files inside. And every
// file made inside a directory moves its modification time. So each
// directory entry that was made or found is noted here, and when the run's
// extraction ends (normally, or at a fatal end through the exit path) every
// one gets its final permission bits and its time, children before parents,
// through a descriptor opened without following a link after the same walk
// below the current directory that made it, and only while it is still the
// directory noted (same device and inode). A user break leaves them as they
// are while being filled, so that the partial tree can be removed.
#pragma once

#include <sys/types.h>

#include "platform/dos_time.h"

// `name`: the program's form; dev/ino: the directory as made or found.
void NotePendingDir(const char* name, dev_t dev, ino_t ino, mode_t permissions, DosTime time);
// Applies and forgets every noted directory.
void FinishPendingDirs();
