// Fuzz target: arbitrary bytes as an archive behind the marker, walked by the
// header reader, listed, and tested as the extractor tests it.
//
// The input follows the 7 marker bytes in a temporary file. Header encryption
// is switched off in the archive header (a wrong password there ends the
// program by design), and a password is preset so that no question waits for
// input. Everything else of the input is taken as it is: lengths, kinds,
// flags, sizes up to 2^64, names and wide names.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "archive/archive.h"
#include "base/error_state.h"
#include "extract/extractor.h"
#include "extract/lister.h"
#include "extract/run_options.h"
#include "support/block_pool.h"
#include "support/fuzz_limits.h"
#include "support/key_memo.h"

namespace {

const std::string& FuzzFile() {
  static const std::string path = [] {
    char name[] = "/tmp/vok_archive_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

void Prepare(RunOptions& options, char command) {
  options.Command = command;
  options.Archives.Add(FuzzFile().c_str(), nullptr);
  options.Masks.Add("*", nullptr);
  CopyText(options.Password, "fuzz", sizeof options.Password);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzLimits();
  FuzzFile();
  atexit([] { unlink(FuzzFile().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(ARC_MARKER_SIZE, '\0');
  BuildArchiveMarker(reinterpret_cast<uint8_t*>(&bytes[0]));
  bytes.append(reinterpret_cast<const char*>(data), size);
  // Archive header flags are at marker + 3; no encrypted headers.
  if (bytes.size() > ARC_MARKER_SIZE + 3) bytes[ARC_MARKER_SIZE + 3] &= char(~AF_ENCRYPTED_HEADERS);
  FILE* f = fopen(FuzzFile().c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);

  ErrState.Reset();
  {
    RunOptions options;
    Prepare(options, 'V');
    Archive archive(options.Password);
    if (archive.Open(FuzzFile().c_str(), nullptr, false) && archive.Identify(true)) {
      int blocks = 0;
      while (archive.ReadNextHeader() > 0 && blocks++ < 10000) {
        if (archive.FollowPos <= archive.HeadPos) abort();  // the walk must always move forward
        archive.SkipToFollowing();
      }
    }
  }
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
  return 0;
}
