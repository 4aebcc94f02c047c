// Helpers for the packer's end-to-end tests: running vokpack, building
// source trees with chosen contents, modes and times, and an independent
// reader of the archives it writes (its own CRC-32 and field offsets), so a
// test can check every entry field without relying on the module.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/module_signature.h"
#include "support/run_process.h"

namespace vokpacktest {

// Whether `line` (without its line feed) is the summary a successful run
// ends with: "vokpack: N entries, I bytes -> O bytes (R%)... in T s".
inline bool IsSummaryLine(const std::string& line) {
  const std::string lead = "vokpack: ";
  if (line.compare(0, lead.size(), lead) != 0) return false;
  size_t i = lead.size();
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return false;
  const bool entries = line.compare(i, 9, " entries,") == 0 || line.compare(i, 7, " entry,") == 0;
  return entries && line.find(" bytes -> ") != std::string::npos && line.size() >= 2 &&
         line.compare(line.size() - 2, 2, " s") == 0;
}

// stderr without the summary line, whose time differs from run to run; the
// summary itself is checked by the tests that run vokpack without this.
inline std::string WithoutSummary(const std::string& err) {
  std::string kept;
  size_t begin = 0;
  while (begin < err.size()) {
    size_t end = err.find('\n', begin);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(begin, end - begin);
    const std::string bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    if (!IsSummaryLine(bare)) kept += line;
    begin = end;
  }
  return kept;
}

inline voktest::ProcessResult Vokpack(const std::vector<std::string>& args,
                                      const std::string& workDir,
                                      const std::vector<std::string>& env = {}) {
  voktest::ProcessOptions po;
  po.WorkDir = workDir;
  po.Env = env;
  voktest::ProcessResult r = voktest::RunProcess(VOK_VOKPACK, args, po);
  r.Err = WithoutSummary(r.Err);
  return r;
}

// The module finds an archive only within the first 262,128 bytes of its
// file; a sanitizer build of it is larger, so no self-extracting program can
// be made from it there.
const size_t SCAN_LIMIT = VOK_SCAN_BUFFER_SIZE - 16;
// The module signature alone, as every module of ours carries it.
inline std::string ModuleSignature() {
  char signature[MODULE_SIGNATURE_SIZE];
  BuildModuleSignature(signature);
  return std::string(signature, MODULE_SIGNATURE_SIZE);
}

// The 64-byte header of a little-endian 64-bit ELF program for `machine`
// (e_machine: 62 x86-64, 183 aarch64), followed by the signature: a module
// of ours to the packer's checks, built for that machine.
inline std::string SignedElfModule(unsigned machine) {
  std::string elf(64, '\0');
  elf.replace(0, 4,
              "\x7f"
              "ELF");
  elf[4] = 2;   // 64-bit
  elf[5] = 1;   // little-endian
  elf[6] = 1;   // version
  elf[16] = 3;  // a position-independent executable
  elf[18] = static_cast<char>(machine & 0xFF);
  elf[19] = static_cast<char>(machine >> 8);
  return elf + ModuleSignature() + std::string(64, 'm');
}

inline bool ModuleFitsInFront() {
  return voktest::ReadFile(VOK_VOKSFX).size() <= SCAN_LIMIT;
}

inline uint32_t Crc32(const std::string& bytes, size_t from = 0, size_t to = std::string::npos) {
  if (to == std::string::npos) to = bytes.size();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < to; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline uint64_t Le(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}

struct ReadEntry {
  int Kind = 0;
  uint16_t Flags = 0;
  bool ChecksumOk = false;
  uint64_t PackedSize = 0, Size = 0;
  int Host = 0;
  uint32_t DataCrc = 0, ModTime = 0, Attributes = 0;
  int Version = 0, Method = 0;
  std::string NameField;  // the whole field
  std::string Name;       // up to the first 0x00
  std::string Data;       // the packed bytes
};

struct ReadArchive {
  bool Ok = false;  // marker, archive header and a clean chain up to the end block
  size_t MarkerAt = 0;
  uint16_t ArchiveFlags = 0;
  std::vector<ReadEntry> Entries;  // entry and service blocks in order
  bool EndSeen = false;
  size_t Trailing = 0;  // bytes after the end block
};

// Reads an archive that starts with the marker at `at`.
inline ReadArchive ReadBlocks(const std::string& b, size_t at = 0) {
  ReadArchive a;
  a.MarkerAt = at;
  if (b.compare(at, 7, std::string("Vok!\x1A\x07\x00", 7)) != 0) return a;
  size_t pos = at + 7;
  if (b.size() < pos + 13 || Le(b, pos + 2, 1) != 0x73 || Le(b, pos + 5, 2) != 13) return a;
  if (Le(b, pos, 2) != (Crc32(b, pos + 2, pos + 13) & 0xFFFF)) return a;
  a.ArchiveFlags = static_cast<uint16_t>(Le(b, pos + 3, 2));
  pos += 13;
  while (pos + 7 <= b.size()) {
    const int kind = static_cast<int>(Le(b, pos + 2, 1));
    const size_t length = Le(b, pos + 5, 2);
    if (length < 7 || pos + length > b.size()) return a;
    if (kind == 0x7B) {
      if (Le(b, pos, 2) != (Crc32(b, pos + 2, pos + length) & 0xFFFF)) return a;
      a.EndSeen = true;
      a.Trailing = b.size() - pos - length;
      a.Ok = true;
      return a;
    }
    if ((kind != 0x74 && kind != 0x7A) || length < 32) return a;
    ReadEntry e;
    e.Kind = kind;
    e.Flags = static_cast<uint16_t>(Le(b, pos + 3, 2));
    e.ChecksumOk = Le(b, pos, 2) == (Crc32(b, pos + 2, pos + length) & 0xFFFF);
    const bool large = (e.Flags & 0x100) != 0;
    e.PackedSize = Le(b, pos + 7, 4) | (large ? Le(b, pos + 32, 4) << 32 : 0);
    e.Size = Le(b, pos + 11, 4) | (large ? Le(b, pos + 36, 4) << 32 : 0);
    e.Host = static_cast<int>(Le(b, pos + 15, 1));
    e.DataCrc = static_cast<uint32_t>(Le(b, pos + 16, 4));
    e.ModTime = static_cast<uint32_t>(Le(b, pos + 20, 4));
    e.Version = static_cast<int>(Le(b, pos + 24, 1));
    e.Method = static_cast<int>(Le(b, pos + 25, 1));
    const size_t nameLength = Le(b, pos + 26, 2);
    e.Attributes = static_cast<uint32_t>(Le(b, pos + 28, 4));
    const size_t fixed = large ? 40 : 32;
    if (fixed + nameLength > length) return a;
    e.NameField = b.substr(pos + fixed, nameLength);
    e.Name = e.NameField.substr(0, e.NameField.find('\0'));
    pos += length;
    if (e.PackedSize > b.size() - pos) return a;
    e.Data = b.substr(pos, e.PackedSize);
    pos += e.PackedSize;
    a.Entries.push_back(e);
  }
  return a;
}

// The DosTime the packer should store for `seconds`, from local time.
inline uint32_t ExpectedDosTime(time_t seconds) {
  struct tm tm;
  localtime_r(&seconds, &tm);
  return (static_cast<uint32_t>(tm.tm_year - 80) << 25) |
         (static_cast<uint32_t>(tm.tm_mon + 1) << 21) | (static_cast<uint32_t>(tm.tm_mday) << 16) |
         (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
         static_cast<uint32_t>(tm.tm_sec / 2);
}

inline bool SetTime(const std::string& path, time_t seconds) {
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  return utimes(path.c_str(), tv) == 0;
}

inline bool MakeDir(const std::string& path, mode_t mode = 0755) {
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

inline uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mode & 0xFFFF) : 0;
}

// Bytes that do not repeat in short runs, so a fault in the streaming order
// shows.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace vokpacktest
