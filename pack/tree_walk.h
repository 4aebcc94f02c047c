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
// archive wants; a link back to a directory being walked is skipped with a
// warning, so are sockets, pipes and devices, which have no content to
// store. Names that are not plain ASCII keep their bytes as the narrow name
// and get their UTF-16 form as wide twin when they are valid UTF-8.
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
  std::vector<std::string> Warnings;  // one line each
  std::string Error;                  // one line; empty on success
};

// Walks every PATH in order. Stops at the first error (a missing or
// unreadable path, an unstorable name), with Error naming the path. A file
// that is `exclude` (the archive being replaced, when it already exists) is
// skipped with a warning: packing the old archive into the new one is never
// what is meant.
WalkResult WalkPaths(const std::vector<std::string>& paths,
                     const std::string& exclude = std::string());

// The archive name of a PATH argument's top entry: its last component, or
// empty for '.', '..' and the root.
std::string TopName(const std::string& path);

// Seconds since 1970 to a local DosTime (the platform's conversion), held
// within the years 1980 to 2107 the format can carry.
uint32_t LocalDosTime(int64_t seconds);

}  // namespace pack
