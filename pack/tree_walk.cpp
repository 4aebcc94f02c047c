// The recursive walk: stat, list, sort, descend.
//
// Every directory is read whole and its names sorted before any of them is
// visited, so the order depends on the names only, never on the order the
// file system hands them out. The identities (device, inode) of the
// directories on the current path are kept to recognise a link loop.
#include "pack/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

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

  bool Add(const std::string& path, const std::string& name, const struct stat& st) {
    if (name.size() > ENTRY_NAME_MAX) {
      return Fail("'" + path + "': name longer than " + std::to_string(ENTRY_NAME_MAX) +
                  " bytes in the archive");
    }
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
    item.ModTime = LocalDosTime(static_cast<int64_t>(st.st_mtime));
    item.Size = item.IsDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    result.Items.push_back(std::move(item));
    return true;
  }

  bool Visit(const std::string& path, const std::string& name, bool top) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      return Fail("cannot read '" + path + "': " + strerror(errno));
    }
    if (S_ISREG(st.st_mode)) {
      if (hasExclude && exclude.first == st.st_dev && exclude.second == st.st_ino) {
        result.Warnings.push_back("skipping '" + path + "': it is the output archive");
        return true;
      }
      return Add(path, name, st);
    }
    if (!S_ISDIR(st.st_mode)) {
      if (top) return Fail("'" + path + "' is not a file or directory");
      result.Warnings.push_back("skipping '" + path + "': not a file or directory");
      return true;
    }
    for (const auto& id : ancestors) {
      if (id.first == st.st_dev && id.second == st.st_ino) {
        result.Warnings.push_back("skipping '" + path + "': it links back to a directory above");
        return true;
      }
    }
    if (!name.empty() && !Add(path, name, st)) return false;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return Fail("cannot read directory '" + path + "': " + strerror(errno));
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
      return Fail("cannot read directory '" + path + "': " + strerror(readError));
    }
    std::sort(children.begin(), children.end());  // char_traits<char> compares as unsigned
    ancestors.emplace_back(st.st_dev, st.st_ino);
    const std::string base = path.back() == '/' ? path : path + "/";
    for (const std::string& child : children) {
      const std::string childPath = base + child;
      if (child.find('\\') != std::string::npos) {
        return Fail("'" + childPath + "': a name holding '\\' cannot be stored");
      }
      if (!Visit(childPath, name.empty() ? child : name + "\\" + child, false)) return false;
    }
    ancestors.pop_back();
    return true;
  }
};

}  // namespace

std::string TopName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const size_t begin = (slash == std::string::npos || end == 0) ? 0 : slash + 1;
  const std::string last = path.substr(begin, end - begin);
  if (last == "." || last == "..") return std::string();
  return last;
}

WalkResult WalkPaths(const std::vector<std::string>& paths, const std::string& exclude) {
  WalkResult result;
  Walker walker{result, {}, false, {}, {}};
  struct stat st;
  if (!exclude.empty() && stat(exclude.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    walker.hasExclude = true;
    walker.exclude = {st.st_dev, st.st_ino};
  }
  for (const std::string& path : paths) {
    if (path.empty()) {
      result.Error = "an empty PATH cannot be packed";
      break;
    }
    const std::string name = TopName(path);
    if (name.find('\\') != std::string::npos) {
      result.Error = "'" + path + "': a name holding '\\' cannot be stored";
      break;
    }
    if (!walker.Visit(path, name, true)) break;
  }
  if (!result.Error.empty()) result.Items.clear();
  return result;
}

uint32_t LocalDosTime(int64_t seconds) {
  const DosTime t = UnixToDosTime(seconds);
  return t != 0 ? t : (1u << 21) | (1u << 16);  // no local time for it: the earliest value
}

}  // namespace pack
