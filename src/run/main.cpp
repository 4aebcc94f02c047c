// Entry point of the self-extracting module: the archive it works on is its
// own executable. One switch chooses the command (extract, test, list or
// usage); the error state decides the exit code.
#include "base/break_handler.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/module_signature.h"
#include "crypto/crc32.h"
#include "crypto/key_cache.h"
#include "extract/extractor.h"
#include "extract/lister.h"
#include "extract/run_options.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "run/switch.h"

// What the packer recognises a module of ours by (base/module_signature.h
// holds the same bytes masked). The load in main keeps it in the image
// whatever the linker discards.
extern "C" __attribute__((used)) const char VOK_MODULE_SIGNATURE[] = "vok sfx module 1";
static_assert(sizeof VOK_MODULE_SIGNATURE == MODULE_SIGNATURE_SIZE + 1, "16 bytes and a zero");

#include <stdlib.h>

static char SelfName[FILE_NAME_MAX];

// The program's end after the command: unfinished files deleted, the
// archive attribute given back to its own file; the exit code.
static int EndProgram() {
  File::DeleteUnfinished();
  // Only the archive attribute: on this system, the owner may write it again.
  ApplyAttributes(SelfName, nullptr, ATTR_ARCHIVE);
  return ErrState.ExitCode;
}

// The same end reached from inside the extraction (Extractor::SetRunFinish).
static void FinishFromRun() {
  PrintOut("\n");
  exit(EndProgram());
}

static void RunCommand(RunOptions* options) {
  if (options->Command == 'V') {
    ListCommand(options);
  } else {
    Extractor extractor;
    Extractor::SetRunFinish(FinishFromRun);
    extractor.Run(options);
  }
  PrintOut("\n");
}

int main(int argc, char** argv) {
  (void)*static_cast<const volatile char*>(VOK_MODULE_SIGNATURE);
  KeepStandardStreamsOpen();
  InstallBreakHandler();
  // A break wipes the key cache and every tracked password and key.
  SetBreakWipeHook(KeyCacheWipe);
  Crc32Init();
  ErrState.Reset();

  char* const archiveName = SelfName;
  ExecutableName(argc > 0 ? argv[0] : nullptr, archiveName, sizeof(SelfName));
  {
    RunOptions options;
    // The password typed for encrypted headers lives here for the whole run:
    // an exit through ErrorState::Terminate or a user break must wipe it too.
    KeyMaterialTrack(options.Password, sizeof options.Password);
    ApplySwitch(&options, argc, argv);
    options.Archives.Add(archiveName, nullptr);
    options.Masks.Add("*", nullptr);
    ShowBanner();
    RunCommand(&options);
    KeyMaterialForget(options.Password);
  }
  return EndProgram();
}
