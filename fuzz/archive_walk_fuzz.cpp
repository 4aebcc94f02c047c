// Fuzz target: a whole archive image, walked, listed and test-extracted.
//
// The input is an archive as the module finds it in its own file: the marker
// (at offset 0 or further in), the archive header and the blocks, with every
// feature the reader and the decoders know: wide names, service data and
// comments, stored, LZ, PPM and filtered entries, solid streams, encrypted
// entries and encrypted headers. Seeds are real archives (scripts/make_seeds.sh).
// An input may carry a volume set: its pieces are separated by VOLUME_MARK,
// and piece i is written under the name of volume i + 1 in the naming scheme
// the first archive header asks for, so that split entries cross into the
// next volume as they do on disk.
//
// The pieces live in a private directory on a memory file system, so the
// archive layer reads them through its ordinary File. The password "fuzz" is
// preset (the seeds are encrypted with it), so no question waits for input.
//
// A wrong header password ends the program by design (exit through the error
// state). The target links with exit wrapped (fuzz/CMakeLists.txt): an exit
// during the run jumps back here and counts as a normal end of the input. The
// objects of the abandoned frames are then unreachable, so leak checking is
// switched off for inputs with encrypted headers or further volumes (a bad
// next volume ends the program too), the only cases where a run over files
// that stay readable may end that way; any other exit is a finding.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/error_state.h"
#include "extract/extractor.h"
#include "extract/lister.h"
#include "extract/run_options.h"
#include "platform/volume_name.h"
#include "support/block_pool.h"
#include "support/fuzz_limits.h"
#include "support/key_memo.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOK_FUZZ_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VOK_FUZZ_LSAN 1
#endif
#ifdef VOK_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char VOLUME_MARK[] = "\n--volume--\n";
const int MAX_VOLUMES = 8;
const int MAX_BLOCKS = 10000;

jmp_buf exitJump;
bool inRun = false;
int exitCode = 0;

const std::string& WorkDir() {
  static const std::string dir = [] {
    char shm[] = "/dev/shm/vok_walk_XXXXXX";
    char tmp[] = "/tmp/vok_walk_XXXXXX";
    if (mkdtemp(shm) != nullptr) return std::string(shm);
    if (mkdtemp(tmp) != nullptr) return std::string(tmp);
    abort();
  }();
  return dir;
}

// The names of one volume set: volume 1 is the archive given to the run.
struct VolumeSet {
  std::vector<std::string> Names;
};

const VolumeSet& Volumes(bool oldNumbering) {
  static const auto make = [](bool old) {
    VolumeSet set;
    char name[VOLUME_NAME_BUFFER];
    CopyText(name, (WorkDir() + (old ? "/walk.vok" : "/walk.part1.vok")).c_str(), sizeof name);
    set.Names.push_back(name);
    for (int i = 1; i < MAX_VOLUMES; i++) {
      if (!AdvanceVolumeName(name, old)) abort();
      set.Names.push_back(name);
    }
    return set;
  };
  static const VolumeSet newSet = make(false);
  static const VolumeSet oldSet = make(true);
  return oldNumbering ? oldSet : newSet;
}

bool Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// The archive header's flags behind the marker the module takes: at offset
// 0, else the first one from offset 7 on (0 when there is none).
uint8_t ArchiveFlags(const uint8_t* data, size_t size) {
  uint8_t marker[ARC_MARKER_SIZE];
  BuildArchiveMarker(marker);
  for (size_t i = 0; i + ARC_MARKER_SIZE + 4 <= size; i = i == 0 ? 7 : i + 1)
    if (memcmp(data + i, marker, ARC_MARKER_SIZE) == 0) return data[i + ARC_MARKER_SIZE + 3];
  return 0;
}

// True when any marker in the image is followed by an archive header that
// asks for encrypted headers: whichever the reader settles on, a wrong
// header password may end the run.
bool MayEncryptHeaders(const uint8_t* data, size_t size) {
  uint8_t marker[ARC_MARKER_SIZE];
  BuildArchiveMarker(marker);
  for (size_t i = 0; i + ARC_MARKER_SIZE + 4 <= size; i++)
    if (memcmp(data + i, marker, ARC_MARKER_SIZE) == 0 &&
        (data[i + ARC_MARKER_SIZE + 3] & AF_ENCRYPTED_HEADERS) != 0)
      return true;
  return false;
}

// Splits the input into volumes and writes them under the names of `set`;
// the number of pieces.
int WriteVolumes(const uint8_t* data, size_t size, const VolumeSet& set) {
  for (bool old : {false, true})
    for (const std::string& n : Volumes(old).Names) unlink(n.c_str());
  const size_t markLength = sizeof VOLUME_MARK - 1;
  int piece = 0;
  size_t start = 0;
  while (true) {
    size_t end = size;
    if (piece + 1 < MAX_VOLUMES) {
      for (size_t i = start; i + markLength <= size; i++)
        if (memcmp(data + i, VOLUME_MARK, markLength) == 0) {
          end = i;
          break;
        }
    }
    if (!Write(set.Names[piece], data + start, end - start)) abort();
    piece++;
    if (end == size) return piece;
    start = end + markLength;
  }
}

const char* runName = nullptr;

void Prepare(RunOptions& options, char command) {
  options.Command = command;
  options.Archives.Add(runName, nullptr);
  options.Masks.Add("*", nullptr);
  CopyText(options.Password, "fuzz", sizeof options.Password);
}

void Walk() {
  RunOptions options;
  Prepare(options, 'V');
  Archive archive(options.Password);
  if (!archive.Open(runName, nullptr, false) || !archive.Identify(true)) return;
  for (int blocks = 0; blocks < MAX_BLOCKS && archive.ReadNextHeader() > 0; blocks++) {
    if (archive.FollowPos <= archive.HeadPos) abort();  // the walk must always move forward
    archive.SkipToFollowing();
  }
}

void RunAll() {
  Walk();
  {
    RunOptions options;
    Prepare(options, 'V');
    ListCommand(&options);
  }
  {
    RunOptions options;
    Prepare(options, 'T');
    Extractor extractor;
    extractor.Run(&options);
  }
}

// Removes the pieces and the directory when the process ends normally (a
// campaign starts hundreds of processes).
void RemoveWorkDir() {
  for (bool old : {false, true})
    for (const std::string& n : Volumes(old).Names) unlink(n.c_str());
  rmdir(WorkDir().c_str());
}

}  // namespace

// The error state ends the program through exit(); during a run it returns
// here instead.
extern "C" void __real_exit(int code) __attribute__((noreturn));
extern "C" void __wrap_exit(int code) {
  if (inRun) {
    exitCode = code;
    longjmp(exitJump, 1);
  }
  __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzLimits();
  Volumes(false);
  Volumes(true);
  atexit(RemoveWorkDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t flags = ArchiveFlags(data, size);
  const VolumeSet& set = Volumes((flags & AF_NEW_NUMBERING) == 0);
  const int volumes = WriteVolumes(data, size, set);
  runName = set.Names[0].c_str();
  const bool mayExit = volumes > 1 || MayEncryptHeaders(data, size);
#ifdef VOK_FUZZ_LSAN
  if (mayExit) __lsan_disable();
#endif
  ErrState.Reset();
  inRun = true;
  exitCode = -1;
  if (setjmp(exitJump) == 0) RunAll();
  inRun = false;
  if (exitCode != -1) PoolReclaimAbandoned();
  if (exitCode != -1 && !mayExit) abort();
#ifdef VOK_FUZZ_LSAN
  if (mayExit) __lsan_enable();
#endif
  return 0;
}
