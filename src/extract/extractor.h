// Extractor: the extract ('X') and test ('T') commands.
//
// One Extractor lives for the whole command. It owns the packed data stream
// and the one decoder of the run, so that a solid stream continues from entry
// to entry and from archive to archive with the same window. For each archive
// of the run it identifies the archive, shows its comment and walks its
// blocks; ExtractEntry handles one block and says whether to read on. The run
// ends with the summary line; the exit code is the error state's.
//
// Names from the archive never leave the current directory: every entry name
// goes through SafeRelativePath, and a name that comes out empty or "." is
// treated as an entry that is not selected (nothing is made or changed for
// it; in a solid archive its data is still decoded to keep the stream).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "archive/blocks.h"
#include "base/compiler.h"
#include "decode/packed_stream.h"
#include "extract/ahead_capture.h"
#include "platform/file.h"

struct RunOptions;
class Archive;
class LzDecoder;

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void Run(RunOptions* options);
  void ProcessArchive(RunOptions* options);
  // What the program does once the run is over (the entry point's end: the
  // last line, the clean-up, the exit with the run's code). Reached from
  // here only when the run goes on past an end met while an entry was
  // decoded ahead (see RouteTerminate); it must not return.
  typedef void (*RunFinish)();
  static void SetRunFinish(RunFinish finish);
  void BeginArchive(RunOptions* options, Archive* archive);
  // One block just read (headerSize from Archive::ReadNextHeader); false ends
  // the walk of this archive.
  bool ExtractEntry(RunOptions* options, Archive* archive, int headerSize);

  PackedStream DataStream;
  LzDecoder* Decoder = nullptr;
  int32_t MatchedCount = 0;
  char ArchiveName[1024];
  char Password[128];
  bool KeepPassword = false;
  bool StopAtNextEntry = false;
  char DestName[1024];

 private:
  // The entry in hand, from its header to its file's end.
  struct EntryTurn {
    RunOptions* Options = nullptr;
    char Name[FILE_NAME_MAX];
    bool Skip = false;
    bool Process = false;
    bool Test = false;
    bool UnixMode = false;
    bool Solid = false;
    bool IsDirectory = false;
    mode_t StoredPermissions = 0;
    File* Output = nullptr;  // owned here until closed or deleted
  };
  // An entry decoded ahead, for the writer thread (write_behind.h).
  struct EntryJob {
    Extractor* Owner = nullptr;
    EntryTurn Turn;
    EntryHeader Entry;
    uint32_t Crc = 0;
    AheadCapture Capture;
  };

  // The walk of the archives from the next name of the options' list, and
  // of one archive's blocks from its next header.
  void ProcessArchives(RunOptions* options);
  void ProcessEntries(RunOptions* options, Archive* archive);
  // The end of the run: directories finished, the summary line.
  void EndRun();
  // The rest of the run, after an end met while a file-by-file entry was
  // decoded ahead whose turn then passed it over; never returns.
  VOK_NORETURN void ResumeAfterEscape();
  bool ExtractFileEntry(RunOptions* options, Archive* archive);
  // Everything of the entry the user sees up to its decoding: the password
  // and overwrite questions, the output file, the start of its line. False
  // when the entry ends there. `archive` is null for an entry decoded ahead
  // (its position is past the entry already).
  bool OpenEntry(EntryTurn& turn, const EntryHeader& entry, Archive* archive);
  // The CRC verdict, the end of the line, the file's mode, time and close.
  void EndEntry(EntryTurn& turn, const EntryHeader& entry, uint32_t crc);
  // Whether the entry is decoded before its turn and handed to the writer.
  bool DecodesAhead(const EntryTurn& turn, Archive* archive) const;
  // The stream set up for the entry and its data run through it.
  void RunData(Archive* archive, bool noOutput, bool skipCrc, File* output, UnpackedSink* sink);
  void AskPassword(RunOptions* options, Archive* archive, const char* entryName);
  // Runs the entry's packed data through the stream: stored copy or decoder.
  void DecodeData(Archive* archive);
  // The writer's task for an entry decoded ahead.
  static void RunJob(void* arg);
  // The queue slot of the next entry the writer finishes, once it is free;
  // PostJob hands it over.
  EntryJob& NextJob(const EntryTurn& turn, const EntryHeader& entry);
  void PostJob(EntryJob& job);
  // The console, Record and Terminate routes of the main thread while the
  // writer runs.
  static bool RouteConsole(const char* text, int channel);
  static void RouteRecord();
  static void RouteTerminate(int code);

  EntryTurn Turn;
  // A file declined at the overwrite question whose data goes on in the next
  // volume (its header name): the answer holds for its continuation.
  bool Declined = false;
  char DeclinedName[FILE_NAME_MAX];
  bool UseWriter = false;
  EntryJob* Jobs = nullptr;  // WriteBehind::QUEUE_TASKS of them while the writer is used
  uint64_t JobsPosted = 0;
  EntryJob* Ahead = nullptr;  // the entry being decoded ahead
  bool InCapture = false;     // a text is being captured (no capture within it)
  // The archive being walked and the run's options, for ResumeAfterEscape.
  Archive* CurrentArchive = nullptr;
  RunOptions* CurrentOptions = nullptr;
  // The run went on once after such an end: file by file, no entry is
  // decoded ahead any more (so that it happens at most once).
  bool Resumed = false;
  static RunFinish Finish;
  static Extractor* Routed;
};

