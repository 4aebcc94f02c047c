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

#include "decode/packed_stream.h"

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
  bool ExtractFileEntry(RunOptions* options, Archive* archive);
  void AskPassword(RunOptions* options, Archive* archive, const char* entryName);
  // Runs the entry's packed data through the stream: stored copy or decoder.
  void DecodeData(Archive* archive);
};
