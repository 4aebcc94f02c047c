// RunReader: the module's run, with FILE in place of the program's own path.
#include "pack/archive_reader.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive/blocks.h"
#include "base/break_handler.h"
#include "base/console.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "crypto/key_cache.h"
#include "extract/extractor.h"
#include "extract/lister.h"
#include "extract/run_options.h"
#include "pack/pack_password.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/strings.h"

namespace pack {

namespace {

int Refuse(const std::string& message) {
  fprintf(stderr, "vokpack: %s\n", message.c_str());
  return PX_USAGE;
}

int ModeFor(OverwriteAnswer answer) {
  switch (answer) {
    case OVERWRITE_ALL:
      return OVW_ALL;
    case OVERWRITE_KEEP:
      return OVW_KEEP;
    case OVERWRITE_SKIP:
      return OVW_NEVER;
    case OVERWRITE_ASK:
      break;
  }
  return OVW_ASK;
}

// Whether the file holds the archive marker where the module's scan finds
// it: at offset 0, or starting anywhere up to offset 262,128 (the scan reads
// that much from offset 7).
bool HoldsMarker(const std::string& name) {
  FILE* in = fopen(name.c_str(), "rb");
  if (in == nullptr) return false;
  std::string head(size_t(ARC_MARKER_SIZE) + VOK_SCAN_BUFFER_SIZE - 16, '\0');
  head.resize(fread(&head[0], 1, head.size(), in));
  fclose(in);
  uint8_t marker[ARC_MARKER_SIZE];
  BuildArchiveMarker(marker);
  return head.find(std::string(reinterpret_cast<const char*>(marker), ARC_MARKER_SIZE)) !=
         std::string::npos;
}

}  // namespace

int RunReader(const PackOptions& o) {
  std::string name = o.ReadFile;
  // Extraction into another directory changes into it, so a relative FILE
  // (and the volumes named after it) is taken from where vokpack started.
  if (o.Read == READ_EXTRACT && !o.Directory.empty() && name[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
      return Refuse(std::string("cannot tell the current directory: ") + strerror(errno));
    name = std::string(cwd) + "/" + name;
  }
  // Only a regular file can be an archive; a pipe or a terminal would also
  // leave the read waiting.
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Refuse("'" + o.ReadFile + "' is not a regular file");
  if (name.size() >= FILE_NAME_MAX)
    return Refuse("'" + o.ReadFile + "': the name is longer than " +
                  std::to_string(FILE_NAME_MAX - 1) + " bytes");

  RunOptions options;
  KeyMaterialTrack(options.Password, sizeof options.Password);
  if (!o.PasswordFile.empty()) {
    // The password for entries and headers alike: with it in the options the
    // module asks for neither.
    PackPassword password;
    std::string error;
    if (!ObtainPassword(o, password, stderr, error)) {
      KeyMaterialForget(options.Password);
      return Refuse(error);
    }
    CopyText(options.Password, password.Text(), sizeof options.Password);
  }
  if (o.Read == READ_EXTRACT && !o.Directory.empty() && chdir(o.Directory.c_str()) != 0) {
    KeyMaterialForget(options.Password);
    return Refuse("cannot change to directory '" + o.Directory + "': " + strerror(errno));
  }
  options.Command = o.Read == READ_LIST ? 'V' : o.Read == READ_TEST ? 'T' : 'X';
  options.OverwriteMode = ModeFor(o.Overwrite);
  options.Archives.Add(name.c_str(), nullptr);
  options.Masks.Add("*", nullptr);

  KeepStandardStreamsOpen();
  InstallBreakHandler();
  SetBreakWipeHook(KeyCacheWipe);
  Crc32Init();
  ErrState.Reset();
  // The module's banner (the entry point's, which stands above the layers
  // the reader uses); the tests hold the two outputs equal.
  PrintOut("%s", Msg("\nVOK SFX archive"));
  if (options.Command == 'V') {
    // The module's listing records nothing when it finds no archive (it
    // lists its own file); a reader given a file without one has failed,
    // as extraction and test say with "No files to extract".
    const bool archiveThere = HoldsMarker(name);
    ListCommand(&options);
    if (!archiveThere) ErrState.Record(XC_WARNING);
  } else {
    Extractor extractor;
    extractor.Run(&options);
  }
  PrintOut("\n");
  KeyMaterialForget(options.Password);
  File::DeleteUnfinished();
  return ErrState.ExitCode;
}

}  // namespace pack
