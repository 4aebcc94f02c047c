// WriteVolumes: the one-file archive laid out again as a volume set.
//
// The source is read with pread (the packer's stream stays where it is); the
// chain is walked by the block extents of the format, which the packer
// itself has just written, so a broken chain is an internal fault. Room in a
// volume is always counted with the end block that closes it reserved, so a
// volume never grows past the volume size.
#include "pack/volume_writer.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/crc32.h"
#include "pack/archive_writer.h"
#include "platform/byte_order.h"
#include "platform/volume_name.h"

namespace pack {

namespace {

// The module finds an archive whose marker starts within this many bytes.
enum : uint64_t { MARKER_SEARCH_LIMIT = VOK_SCAN_BUFFER_SIZE - 16 + ARC_MARKER_SIZE };
enum { COPY_BUFFER_SIZE = 1 << 20, END_BLOCK_SIZE = BLOCK_HEAD_SIZE };

// Cleanup on SIGINT, SIGTERM and SIGHUP while the set is being written: the
// volumes made so far are tmp/0 .. tmp/(count-1). The handler that was
// installed before (the packer's, which removes its own temporary file and
// ends the run) is called afterwards.
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
enum { CLEANUP_SIGNAL_COUNT = 3 };
char VolumeDir[4096];
volatile sig_atomic_t VolumeCount = 0;
void (*PreviousHandlers[CLEANUP_SIGNAL_COUNT])(int);

// Writes the decimal digits of v and a terminating zero at `at`.
void WriteDecimal(char* at, unsigned v) {
  // Twelve bytes hold the ten digits of the largest 32-bit value. The digits come out lowest
  // first, so 120 is gathered as 0, 2, 1 and reversed below; the do-while makes 0 give one digit.
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; i++) at[i] = digits[n - 1 - i];
  at[n] = 0;
}

void RemoveVolumeTemps() {
  if (VolumeDir[0] == 0) return;
  char path[sizeof VolumeDir + 16];
  size_t n = 0;
  while (VolumeDir[n] != 0) n++;
  memcpy(path, VolumeDir, n);
  path[n] = '/';
  for (int i = 0; i < VolumeCount; i++) {
    WriteDecimal(path + n + 1, unsigned(i));
    unlink(path);
  }
  rmdir(VolumeDir);
}

extern "C" void RemoveVolumesAndDie(int sig) {
  RemoveVolumeTemps();
  void (*previous)(int) = SIG_DFL;
  for (int k = 0; k < CLEANUP_SIGNAL_COUNT; k++)
    if (CLEANUP_SIGNALS[k] == sig) previous = PreviousHandlers[k];
  if (previous != SIG_DFL && previous != SIG_IGN && previous != SIG_ERR) previous(sig);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Fields of a header held in a string.
uint32_t Get32(const std::string& b, size_t at) {
  return LoadLE32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}
uint16_t Get16(const std::string& b, size_t at) {
  return LoadLE16(reinterpret_cast<const uint8_t*>(b.data()) + at);
}
void Set16(std::string& b, size_t at, uint16_t v) {
  StoreLE16(reinterpret_cast<uint8_t*>(&b[0]) + at, v);
}
void Set32(std::string& b, size_t at, uint32_t v) {
  StoreLE32(reinterpret_cast<uint8_t*>(&b[0]) + at, v);
}

// The directory keeps its trailing slash, so dir + base always gives the path back: "a/b/x.vok"
// splits into "a/b/" and "x.vok", and "x.vok" into "" and "x.vok".
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  const size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".partN" at the end of `s`, N one digit or more.
bool EndsWithPartNumber(const std::string& s) {
  // For "film.part12" the scan stops at index 9, behind the "t", and the five characters before it
  // are compared. The test for digits < 5 keeps that subtraction from wrapping.
  size_t digits = s.size();
  while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') digits--;
  if (digits == s.size() || digits < 5) return false;
  return s.compare(digits - 5, 5, ".part") == 0;
}

// The name of an entry or service header, for messages.
std::string HeaderName(const std::string& header) {
  const bool large = (Get16(header, HEAD_FLAGS_AT) & EF_LARGE) != 0;
  const size_t fixed = large ? ENTRY_LARGE_FIXED_SIZE : ENTRY_FIXED_SIZE;
  if (header.size() < fixed) return std::string();
  const size_t length = Get16(header, ENTRY_NAME_LENGTH_AT);
  std::string name = header.substr(fixed, length);
  return name.substr(0, name.find('\0'));
}

class Splitter {
 public:
  Splitter(FILE* in, const PackOptions& options, std::vector<std::string>* names,
           std::string& error)
      : Input(fileno(in)), Options(options), Names(names), Error(error), Buffer(COPY_BUFFER_SIZE) {}

  ~Splitter() {
    if (Out != nullptr) fclose(Out);
    if (!TempDir.empty()) RemoveVolumeTemps();
    VolumeDir[0] = 0;
    VolumeCount = 0;
    if (HandlersInstalled)
      for (int k = 0; k < CLEANUP_SIGNAL_COUNT; k++)
        signal(CLEANUP_SIGNALS[k], PreviousHandlers[k]);
  }

  bool Run() {
    if (!FindArchive() || !MakeTempDir() || !OpenVolume()) return false;
    uint64_t pos = ArchiveStart + ARC_MARKER_SIZE + ArchiveHeaderLength;
    for (;;) {
      std::string header;
      if (!ReadAt(pos, BLOCK_HEAD_SIZE, header)) return Broken();
      const uint8_t kind = uint8_t(header[HEAD_KIND_AT]);
      const uint16_t flags = Get16(header, HEAD_FLAGS_AT);
      const uint16_t length = Get16(header, HEAD_LENGTH_AT);
      if (length < BLOCK_HEAD_SIZE || !ReadAt(pos, length, header)) return Broken();
      if (kind == BK_END) {
        if (!PlaceWhole(header, pos + length, 0, "the end block")) return false;
        break;
      }
      if (kind == BK_ENTRY || kind == BK_SERVICE) {
        if (length < ENTRY_FIXED_SIZE) return Broken();
        uint64_t packed = Get32(header, ENTRY_PACKED_LOW_AT);
        if ((flags & EF_LARGE) != 0) {
          if (length < ENTRY_LARGE_FIXED_SIZE) return Broken();
          packed |= uint64_t(Get32(header, ENTRY_PACKED_HIGH_AT)) << 32;
        }
        // A service block (the comment) is split like an entry: the module
        // follows its data into the next volumes.
        if (!PlaceEntry(header, pos + length, packed)) return false;
        pos += length + packed;
      } else {
        const uint64_t add = (flags & BF_ADD_SIZE) != 0 && length >= BLOCK_HEAD_SIZE + 4
                                 ? Get32(header, HEAD_ADD_SIZE_AT)
                                 : 0;
        if (!PlaceWhole(header, pos + length, add, "a block")) return false;
        pos += length + add;
      }
    }
    return CloseVolume(true) && RenameAll();
  }

 private:
  bool Fail(const std::string& message) {
    Error = message;
    return false;
  }
  bool Broken() { return Fail("internal error: the archive to split is not readable"); }
  bool WriteFailed() {
    return Fail("cannot write volume '" + FinalNames.back() + "': " + strerror(errno));
  }

  bool ReadAt(uint64_t at, uint64_t size, std::string& out) {
    out.resize(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = pread(Input, &out[got], size - got, off_t(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += size_t(n);
    }
    return true;
  }

  bool FindArchive() {
    struct stat st;
    if (fstat(Input, &st) != 0) return Broken();
    uint64_t span = uint64_t(st.st_size);
    if (span > MARKER_SEARCH_LIMIT) span = MARKER_SEARCH_LIMIT;
    std::string head;
    if (!ReadAt(0, span, head)) return Broken();
    const size_t at =
        head.find(std::string(reinterpret_cast<const char*>(ARC_MARKER), ARC_MARKER_SIZE));
    if (at == std::string::npos) return Broken();
    ArchiveStart = at;
    std::string header;
    if (!ReadAt(at + ARC_MARKER_SIZE, ARCHIVE_HEADER_SIZE, header)) return Broken();
    const uint16_t flags = Get16(header, HEAD_FLAGS_AT);
    ArchiveHeaderLength = Get16(header, HEAD_LENGTH_AT);
    if (uint8_t(header[HEAD_KIND_AT]) != BK_ARCHIVE || ArchiveHeaderLength < ARCHIVE_HEADER_SIZE)
      return Broken();
    if (flags & AF_ENCRYPTED_HEADERS)
      return Fail("--volume-size cannot be used with --encrypt-headers");
    ArchiveHeaderSpec desc;
    desc.Flags = uint16_t((flags & ~AF_OLD_COMMENT) | AF_VOLUME);
    if (!Options.OldVolumeNames) desc.Flags |= AF_NEW_NUMBERING;
    VolumeHeader = EncodeArchiveHeader(desc);
    return true;
  }

  bool MakeTempDir() {
    std::string dir, base;
    SplitPath(Options.Output, dir, base);
    std::string pattern = (dir.empty() ? std::string("./") : dir) + "." + base + ".volumes.XXXXXX";
    if (pattern.size() >= sizeof VolumeDir) return Fail("output name too long");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
      return Fail("cannot create '" + Options.Output + "': " + strerror(errno));
    TempDir = name.data();
    memcpy(VolumeDir, TempDir.c_str(), TempDir.size() + 1);
    for (int k = 0; k < CLEANUP_SIGNAL_COUNT; k++)
      PreviousHandlers[k] = signal(CLEANUP_SIGNALS[k], RemoveVolumesAndDie);
    HandlersInstalled = true;
    return true;
  }

  std::string TempName(size_t index) const { return TempDir + "/" + std::to_string(index); }

  bool OpenVolume() {
    const size_t index = FinalNames.size();
    std::string name;
    if (index == 0) {
      name = FirstVolumeName(Options.Output, Options.OldVolumeNames, Options.Sfx);
    } else {
      name = FinalNames.back();
      if (!NextVolumeName(name, Options.OldVolumeNames))
        return Fail("volume names run out after '" + FinalNames.back() + "'");
    }
    FinalNames.push_back(name);
    VolumeCount = sig_atomic_t(index + 1);
    Out = fopen(TempName(index).c_str(), "wb");
    if (Out == nullptr) return WriteFailed();
    Used = 0;
    // The module in front of the first volume of a self-extracting set.
    if (index == 0 && ArchiveStart > 0 && !Copy(0, ArchiveStart, nullptr)) return false;
    if (!Write(ARC_MARKER, ARC_MARKER_SIZE) || !Write(VolumeHeader.data(), VolumeHeader.size()))
      return false;
    Fresh = true;
    return true;
  }

  bool CloseVolume(bool last) {
    if (!last) {
      EndSpec end;
      end.Flags = XF_NEXT_VOLUME;
      const std::string bytes = EncodeEndHeader(end);
      if (!Write(bytes.data(), bytes.size())) return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = ((FinalNames.size() == 1 && Options.Sfx) ? 0777 : 0666) & ~mask;
    FILE* f = Out;
    Out = nullptr;
    const bool ok = fflush(f) == 0 && fchmod(fileno(f), mode) == 0 && fsync(fileno(f)) == 0;
    if (fclose(f) != 0 || !ok) return WriteFailed();
    return true;
  }

  bool NextVolume() { return CloseVolume(false) && OpenVolume(); }

  // Room for blocks in the current volume, its end block set aside.
  uint64_t Room() const {
    const uint64_t taken = Used + END_BLOCK_SIZE;
    return taken >= Options.VolumeSize ? 0 : Options.VolumeSize - taken;
  }

  bool TooSmall(const std::string& what) {
    return Fail("volume size " + std::to_string(Options.VolumeSize) + " is too small for " + what);
  }

  // A block that stays in one piece: the header and `size` bytes from `from`.
  bool PlaceWhole(const std::string& header, uint64_t from, uint64_t size,
                  const std::string& what) {
    while (Room() < header.size() + size) {
      if (Fresh) return TooSmall(what.empty() ? std::string("a block") : "'" + what + "'");
      if (!NextVolume()) return false;
    }
    Fresh = false;
    return Write(header.data(), header.size()) && Copy(from, size, nullptr);
  }

  // An entry: as much of its data as fits, then the rest in the next volumes.
  bool PlaceEntry(const std::string& header, uint64_t from, uint64_t size) {
    uint64_t left = size;
    bool first = true;
    for (;;) {
      const uint64_t need = header.size() + (left > 0 ? 1 : 0);
      if (Room() < need) {
        if (Fresh) return TooSmall("'" + HeaderName(header) + "'");
        if (!NextVolume()) return false;
        continue;
      }
      const uint64_t fits = Room() - header.size();
      const uint64_t take = left < fits ? left : fits;
      const bool after = take < left;
      if (!WritePart(header, from, take, !first, after)) return false;
      Fresh = false;
      from += take;
      left -= take;
      first = false;
      if (!after) return true;
      if (!NextVolume()) return false;
    }
  }

  bool WritePart(std::string header, uint64_t from, uint64_t take, bool before, bool after) {
    uint16_t flags = Get16(header, HEAD_FLAGS_AT) & uint16_t(~(EF_SPLIT_BEFORE | EF_SPLIT_AFTER));
    if (before) flags |= EF_SPLIT_BEFORE;
    if (after) flags |= EF_SPLIT_AFTER;
    Set16(header, HEAD_FLAGS_AT, flags);
    Set32(header, ENTRY_PACKED_LOW_AT, uint32_t(take));
    if (flags & EF_LARGE) Set32(header, ENTRY_PACKED_HIGH_AT, uint32_t(take >> 32));
    const uint64_t headerAt = Used;
    Set16(header, HEAD_CHECKSUM_AT,
          HeaderChecksum(header.data() + HEAD_KIND_AT, header.size() - HEAD_KIND_AT));
    if (!Write(header.data(), header.size())) return false;
    uint32_t crc = 0xFFFFFFFFu;
    if (!Copy(from, take, &crc)) return false;
    if (!after) return true;
    // A part that goes on carries the CRC of its own packed bytes.
    Set32(header, ENTRY_DATA_CRC_AT, ~crc);
    Set16(header, HEAD_CHECKSUM_AT,
          HeaderChecksum(header.data() + HEAD_KIND_AT, header.size() - HEAD_KIND_AT));
    if (fseeko(Out, off_t(headerAt), SEEK_SET) != 0 ||
        fwrite(header.data(), 1, header.size(), Out) != header.size() ||
        fseeko(Out, 0, SEEK_END) != 0)
      return WriteFailed();
    return true;
  }

  bool Write(const void* data, size_t size) {
    if (size != 0 && fwrite(data, 1, size, Out) != size) return WriteFailed();
    Used += size;
    return true;
  }

  // Copies `size` bytes of the source from `from`, feeding `crc` when given.
  bool Copy(uint64_t from, uint64_t size, uint32_t* crc) {
    while (size > 0) {
      const size_t chunk = size < Buffer.size() ? size_t(size) : Buffer.size();
      const ssize_t n = pread(Input, Buffer.data(), chunk, off_t(from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Broken();
      if (crc != nullptr) *crc = Crc32Update(*crc, Buffer.data(), size_t(n));
      if (!Write(Buffer.data(), size_t(n))) return false;
      from += uint64_t(n);
      size -= uint64_t(n);
    }
    return true;
  }

  bool RenameAll() {
    for (size_t i = 0; i < FinalNames.size(); i++) {
      if (rename(TempName(i).c_str(), FinalNames[i].c_str()) != 0)
        return Fail("cannot create '" + FinalNames[i] + "': " + strerror(errno));
      Names->push_back(FinalNames[i]);
    }
    rmdir(TempDir.c_str());
    TempDir.clear();
    return true;
  }

  const int Input;
  const PackOptions& Options;
  std::vector<std::string>* Names;
  std::string& Error;
  std::vector<uint8_t> Buffer;
  uint64_t ArchiveStart = 0;
  uint16_t ArchiveHeaderLength = 0;
  std::string VolumeHeader;
  std::string TempDir;
  std::vector<std::string> FinalNames;
  FILE* Out = nullptr;
  uint64_t Used = 0;
  bool Fresh = true;
  bool HandlersInstalled = false;
};

}  // namespace

// "d/a.vok" becomes "d/a.part1.vok". A name that already has a part number, such as "a.part3" or
// "a.part01.vok", is kept, so numbering starts from it. A leading dot does not begin an extension:
// ".a" becomes ".a.part1.vok".
std::string FirstVolumeName(const std::string& output, bool oldNames, bool sfx) {
  if (oldNames) return output;
  std::string dir, base;
  SplitPath(output, dir, base);
  if (EndsWithPartNumber(base)) return output;
  const size_t dot = base.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string stem = hasExtension ? base.substr(0, dot) : base;
  if (EndsWithPartNumber(stem)) return output;
  const std::string extension = hasExtension ? base.substr(dot) : (sfx ? ".sfx" : ".vok");
  return dir + stem + ".part1" + extension;
}

bool NextVolumeName(std::string& path, bool oldNames) {
  std::string dir, base;
  SplitPath(path, dir, base);
  // The name and its terminator must fit the fixed buffer, which is advanced in place. On failure
  // `path` is left unchanged.
  if (base.size() >= VOLUME_NAME_BUFFER) return false;
  char name[VOLUME_NAME_BUFFER];
  memcpy(name, base.c_str(), base.size() + 1);
  if (!AdvanceVolumeName(name, oldNames)) return false;
  path = dir + name;
  return true;
}

bool WriteVolumes(FILE* single, const PackOptions& options, std::vector<std::string>* names,
                  std::string& error) {
  // The splitter reads through the file descriptor and would miss bytes still sitting in the
  // stream's buffer.
  if (fflush(single) != 0) {
    error = "cannot write '" + options.Output + "': " + strerror(errno);
    return false;
  }
  Splitter splitter(single, options, names, error);
  return splitter.Run();
}

}  // namespace pack
