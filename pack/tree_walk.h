// Collecting the entries to pack from the PATH arguments.
//
// Each PATH gives one subtree. A file gives one entry named by its last
// component; a directory gives an entry named by its last component and
// then its contents below that name, recursively, each directory's children
// sorted by the bytes of their names, a directory always before what it
// holds. A PATH whose last component is '.' or '..' (or the root) packs the
// directory's contents without a name of its own. Inside the archive '\' is
// the separator, so a file name holding '\' cannot be stored and is refused;
// so is a name that two PATHs both bring, unless it is the same file twice
// (packed once) or two directories (which merge).
//
// Symbolic links are followed, as their targets are what a reader of the
// archive wants (the format has no link entry); a link back to a directory
// being walked is skipped with a warning, so are sockets, pipes and devices,
// which have no content to store. What cannot be packed (a dangling link, a
// file or directory that cannot be read, a name that cannot be stored) is
// left out and reported as a problem, and the walk goes on, as tar's does:
// the caller writes the rest and ends with status 1. Names that are not plain
// ASCII keep their bytes as the narrow name and get their UTF-16 form as wide
// twin when they are valid UTF-8.
//
// Selection: a name matching an exclude pattern is left out, a directory
// with all it holds. Patterns are shell wildcards matched as GNU tar matches
// --exclude, against the name tar would give the file (the PATH as given
// and the names below it, '/' separated): against the whole name and
// against every tail of it that starts after a '/', '*' matching '/' too,
// and a match of leading components counting for the whole name (so "b"
// leaves out "a/b/c").
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace pack {

struct PackItem {
  std::string SourcePath;   // where to read it on disk
  std::string Name;         // archive name, '\' separated
  std::u16string WideName;  // empty for plain ASCII or undecodable names
  bool IsDirectory = false;
  uint32_t Mode = 0;     // st_mode, type bits included
  uint32_t ModTime = 0;  // DosTime, local time
  uint64_t Size = 0;     // at the time of the walk
};

struct WalkResult {
  std::vector<PackItem> Items;
  // In the order met, one line each: notes on what is skipped on purpose
  // (beginning "warning: ") and problems, what could not be packed.
  std::vector<std::string> Messages;
  size_t LeftOut = 0;  // the problems among them
  std::string Error;   // one line; empty unless the walk stopped
};

struct WalkSpec {
  std::vector<std::string> Paths;
  std::vector<std::string> PathDirs;  // parallel to Paths, or empty; "" is "."
  // Parallel to Paths, or empty: true where the name came from a -T list,
  // which is stored as the whole relative path (ListedName).
  std::vector<bool> PathListed;
  std::vector<std::string> Excludes;  // shell patterns
  // A file that is this one (the archive being replaced, when it already
  // exists) is skipped with a warning: packing the old archive into the new
  // one is never what is meant.
  std::string Output;
  int64_t TimeClamp = -1;  // later modification times are stored as this; -1: none
};

// Walks every PATH in order. Stops only when two PATHs bring one name for
// different things, with Error saying so.
WalkResult WalkPaths(const WalkSpec& walkSpec);

// Whether `name` ('/' separated) is left out by one of the patterns.
bool IsExcluded(const std::vector<std::string>& patterns, const std::string& name);

// The archive name of a PATH argument's top entry: its last component, or
// empty for '.', '..' and the root.
std::string TopName(const std::string& path);

// The archive name of a name read from a -T list ('/' separated): the whole
// relative path, as tar stores it ("./", "." and empty components dropped),
// so that a `find DIR -print0` list keeps its tree. An absolute name or one
// that climbs with ".." gives TopName's last component instead.
std::string ListedName(const std::string& path);

// Seconds since 1970 to a local DosTime (the platform's conversion), held
// within the years 1980 to 2107 the format can carry.
uint32_t LocalDosTime(int64_t seconds);

}  // namespace pack
