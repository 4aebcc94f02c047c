// Output names below the current directory, never through a link.
//
// Everything extraction creates or changes must lie below the current
// directory, reached through directories the program made or found there as
// real directories. A name is therefore never handed to the system whole:
// its directory part is walked one component at a time from the current
// directory, each opened with O_PATH | O_DIRECTORY | O_NOFOLLOW, so that a
// symbolic link on the way (planted in a shared download directory, say)
// stops the walk instead of leading elsewhere. The last component is then
// created, replaced or opened relative to the descriptor of its parent, again
// without following a link. Attributes and times are applied through the
// descriptor of the object itself.
//
// Names arrive in the program's form ('\' separators) and have been through
// SafeRelativePath; the walk still refuses ".." wherever it stands and skips
// empty and "." components, so nothing here depends on that.
//
// Entries of one directory mostly follow each other in an archive, so the
// last few parents reached are kept open (their paths and descriptors): the
// next entry in one of those directories costs no walk, and one in a
// directory below them walks on from the deepest of them, with the same
// checks for the rest of its components. The descriptor names the directory the
// walk reached, whatever happens to the path afterwards: a link put in its
// place later is never gone through. (What no walk can guard against is a
// real directory being renamed elsewhere while the run holds it, by someone
// who may rename in the tree at that moment.)
#pragma once

#include <sys/types.h>

#include "platform/file.h"

enum BeneathStatus {
  BENEATH_OK,       // the parent directory is open
  BENEATH_MISSING,  // a directory on the way does not exist (and was not to be made)
  BENEATH_REFUSED,  // something on the way is no real directory: a link, a file, ".."
  BENEATH_FAILED,   // a directory on the way could not be made or opened
};

// The directory an output name lies in, held open, and the name's last
// component in the system's form.
class OutputParent {
 public:
  OutputParent() {}
  OutputParent(const OutputParent&) = delete;
  OutputParent& operator=(const OutputParent&) = delete;

  // Walks every component of `name` but the last from the current
  // directory. With makeMissing, a missing directory is made on the way
  // (0777 less the umask) and announced like MakeParentDirs does.
  BeneathStatus Resolve(const char* name, bool makeMissing);

  // AT_FDCWD for a name without directory part, else a kept parent's
  // descriptor: valid until the next Resolve of any OutputParent (callers
  // use one parent at a time; a File made in it takes it over).
  int Fd = -1;
  const char* Leaf = "";

 private:
  char Sys[FILE_NAME_MAX];
};

// A file made in a parent keeps that parent's descriptor while it is
// unfinished (to remove itself relative to it). TakeParent hands it the kept
// descriptor itself when dirFd is that one (the next walk of the same path
// then walks afresh) or a copy otherwise; -1 when no copy could be made.
// ReturnParent gives it back: kept again for the parent of sysName when
// nothing is kept meanwhile, else closed.
int TakeParent(int dirFd);
void ReturnParent(int fd, const char* sysName);

// Forgets the kept parents. The walk starts from the current directory, which
// the module never changes; a caller that does (an extraction run in this
// process after a chdir) forgets it first.
void ForgetKeptParent();

// Whether anything (a dangling link included) holds leaf in the directory.
bool NameTakenAt(int dirFd, const char* leaf);

enum DirOutcome {
  DIR_MADE,    // made now
  DIR_FOUND,   // a real directory was there already
  DIR_TAKEN,   // the name is held by something else (a link, a file): left alone
  DIR_FAILED,  // neither made nor there
};

// Makes the directory leaf in parent, or finds it there as a real directory;
// for DIR_MADE and DIR_FOUND *fd is the directory opened for reading without
// following a link (-1 if even that failed). A directory made here starts
// private to its owner (0700 less the umask); the caller sets its mode.
DirOutcome MakeOrFindDir(const OutputParent& parent, int* fd);

// Resolves name (never making anything) and opens it as a real directory
// without following a link; -1 when that is not possible.
int OpenDirBeneath(const char* name);
