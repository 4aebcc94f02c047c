// The recursive walk: stat, list, sort, descend.
//
// Every directory is read whole and its names sorted before any of them is
// visited, so the order depends on the names only, never on the order the
// file system hands them out. The identities (device, inode) of the
// directories on the current path are kept to recognise a link loop. A file
// is opened once during the walk, so that one the user may not read is left
// out here rather than failing the run halfway through the archive.
#include "pack/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "pack/archive_writer.h"
#include "pack/wide_name_encoder.h"
#include "platform/dos_time.h"

namespace pack {

namespace {

struct Walker {
  WalkResult& result;
  const WalkSpec& walkSpec;
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  bool hasExclude = false;
  std::pair<dev_t, ino_t> exclude;
  struct Source {
    bool IsDir;
    dev_t Dev;
    ino_t Ino;
    std::string Path;
  };
  std::map<std::string, Source> names;  // every archive name taken so far

  bool Fail(const std::string& message) {
    result.Error = message;
    return false;
  }

  // Something that cannot be packed: reported, left out, the walk goes on.
  bool Problem(const std::string& message) {
    result.Messages.push_back(message);
    ++result.LeftOut;
    return true;
  }

  // Something skipped on purpose: a note, and the walk goes on.
  void Note(const std::string& message) { result.Messages.push_back("warning: " + message); }

  bool Add(const std::string& path, const std::string& name, const struct stat& st) {
    // Two PATHs may bring the same name: the same file twice is packed once,
    // two directories are one (their contents merge), anything else would
    // overwrite on extraction.
    const bool isDir = S_ISDIR(st.st_mode);
    const auto taken = names.emplace(name, Source{isDir, st.st_dev, st.st_ino, path});
    if (!taken.second) {
      const Source& first = taken.first->second;
      if ((isDir && first.IsDir) || (first.Dev == st.st_dev && first.Ino == st.st_ino)) {
        return true;
      }
      return Fail("'" + path + "': the name '" + name + "' is taken by '" + first.Path + "'");
    }
    PackItem item;
    item.SourcePath = path;
    item.Name = name;
    if (!IsPlainAscii(name) && !Utf8ToUtf16(name, item.WideName)) item.WideName.clear();
    item.IsDirectory = S_ISDIR(st.st_mode);
    item.Mode = static_cast<uint32_t>(st.st_mode) & 0xFFFF;
    int64_t mtime = static_cast<int64_t>(st.st_mtime);
    if (walkSpec.TimeClamp >= 0 && mtime > walkSpec.TimeClamp) mtime = walkSpec.TimeClamp;
    item.ModTime = LocalDosTime(mtime);
    item.Size = item.IsDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    result.Items.push_back(std::move(item));
    return true;
  }

  // A stat that failed: a dangling link says where it points.
  bool Unreadable(const std::string& path) {
    const int err = errno;
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      const std::string to = n > 0 ? std::string(target, size_t(n)) : std::string("?");
      if (err == ENOENT) return Problem("skipping '" + path + "': a dangling link to '" + to + "'");
    }
    return Problem("cannot read '" + path + "': " + strerror(err));
  }

  // `matched` is the name as tar would archive it, the PATH as given and
  // what lies below it; the patterns are matched against that, so that a
  // pattern naming the PATH's leading directories works as it does in tar.
  bool Visit(const std::string& path, const std::string& name, const std::string& matched) {
    if (!matched.empty() && IsExcluded(walkSpec.Excludes, matched)) return true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Unreadable(path);
    if (name.size() > ENTRY_NAME_MAX) {
      return Problem("'" + path + "': name longer than " + std::to_string(ENTRY_NAME_MAX) +
                     " bytes in the archive");
    }
    if (S_ISREG(st.st_mode)) {
      if (hasExclude && exclude.first == st.st_dev && exclude.second == st.st_ino) {
        Note("skipping '" + path + "': it is the output archive");
        return true;
      }
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return Problem("cannot read '" + path + "': " + strerror(errno));
      close(fd);
      return Add(path, name, st);
    }
    if (!S_ISDIR(st.st_mode)) {
      Note("skipping '" + path + "': not a file or directory");
      return true;
    }
    for (const auto& id : ancestors) {
      if (id.first == st.st_dev && id.second == st.st_ino) {
        Note("skipping '" + path + "': it links back to a directory above");
        return true;
      }
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return Problem("cannot read directory '" + path + "': " + strerror(errno));
    std::vector<std::string> children;
    errno = 0;
    while (const struct dirent* d = readdir(dir)) {
      if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) {
        children.push_back(d->d_name);
      }
      errno = 0;
    }
    const int readError = errno;
    closedir(dir);
    if (readError != 0) {
      return Problem("cannot read directory '" + path + "': " + strerror(readError));
    }
    if (!name.empty() && !Add(path, name, st)) return false;
    std::sort(children.begin(), children.end());  // char_traits<char> compares as unsigned
    ancestors.emplace_back(st.st_dev, st.st_ino);
    const std::string base = path.back() == '/' ? path : path + "/";
    for (const std::string& child : children) {
      const std::string childPath = base + child;
      if (child.find('\\') != std::string::npos) {
        Problem("'" + childPath + "': a name holding '\\' cannot be stored");
        continue;
      }
      if (!Visit(childPath, name.empty() ? child : name + "\\" + child,
                 matched.empty() ? child : matched + "/" + child))
        return false;
    }
    ancestors.pop_back();
    return true;
  }
};

}  // namespace

bool IsExcluded(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& pattern : patterns) {
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_LEADING_DIR) == 0) return true;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '/' && i + 1 < name.size() && name[i + 1] != '/' &&
          fnmatch(pattern.c_str(), name.c_str() + i + 1, FNM_LEADING_DIR) == 0)
        return true;
    }
  }
  return false;
}

std::string TopName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const size_t begin = (slash == std::string::npos || end == 0) ? 0 : slash + 1;
  const std::string last = path.substr(begin, end - begin);
  if (last == "." || last == "..") return std::string();
  return last;
}

std::string ListedName(const std::string& path) {
  if (path.empty() || path[0] == '/') return TopName(path);
  std::string name;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    if (part == "..") return TopName(path);
    if (!part.empty() && part != ".") name += (name.empty() ? "" : "/") + part;
    begin = end + 1;
  }
  return name;
}

WalkResult WalkPaths(const WalkSpec& walkSpec) {
  WalkResult result;
  Walker walker{result, walkSpec, {}, false, {}, {}};
  struct stat st;
  if (!walkSpec.Output.empty() && stat(walkSpec.Output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    walker.hasExclude = true;
    walker.exclude = {st.st_dev, st.st_ino};
  }
  for (size_t i = 0; i < walkSpec.Paths.size(); ++i) {
    const std::string& given = walkSpec.Paths[i];
    if (given.empty()) {
      result.Error = "an empty PATH cannot be packed";
      break;
    }
    const std::string dir = i < walkSpec.PathDirs.size() ? walkSpec.PathDirs[i] : std::string();
    const std::string path = dir.empty() || given[0] == '/' ? given : dir + "/" + given;
    const bool listed = i < walkSpec.PathListed.size() && walkSpec.PathListed[i];
    std::string name = listed ? ListedName(given) : TopName(given);
    if (name.find('\\') != std::string::npos) {
      walker.Problem("'" + path + "': a name holding '\\' cannot be stored");
      continue;
    }
    std::replace(name.begin(), name.end(), '/', '\\');
    // tar's member name: the PATH without leading or trailing '/'.
    size_t begin = 0, end = given.size();
    while (begin < end && given[begin] == '/') ++begin;
    while (end > begin && given[end - 1] == '/') --end;
    if (!walker.Visit(path, name, given.substr(begin, end - begin))) break;
  }
  if (!result.Error.empty()) result.Items.clear();
  return result;
}

uint32_t LocalDosTime(int64_t seconds) {
  const DosTime t = UnixToDosTime(seconds);
  return t != 0 ? t : (1u << 21) | (1u << 16);  // no local time for it: the earliest value
}

}  // namespace pack
