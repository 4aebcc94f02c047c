// RunReadAhead: reads the files of a solid LZ run before their turn and
// feeds their bytes, through each file's filter, to the encoder's stretch
// parser, so that the stretches after the file being written are parsed on
// the other threads meanwhile. The writer then codes each entry from the
// tokens and takes the file's counts from here.
//
// The parser gets what the writer's own reading would give it: the files in
// order (directories and files found empty left out), each read in pieces
// of PACK_BUFFER_SIZE, its filter chosen on the first piece, the filter
// records of one run from one record writer, an entry end after each file.
// The stretches, and so the archive, are the same as when the writer reads
// the files itself.
//
// Restart begins a new run at a given file (the run's first, or the one
// after a file that was stored instead of packed): what was read ahead is
// dropped and read again. Reading stops at a file that cannot be opened or
// read; the writer reports it in its turn.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "pack/filter_encoder.h"
#include "pack/pack_options.h"
#include "pack/stretch_parser.h"
#include "pack/tree_walk.h"

namespace pack {

// One file as read ahead.
struct AheadFile {
  bool Finished = false;  // read to its end, or failed
  bool OpenFailed = false;
  bool ReadFailed = false;
  int Errno = 0;
  uint32_t Crc = 0;    // CRC-32 of the bytes read, finished
  uint64_t Count = 0;  // bytes read
};

class RunReadAhead {
 public:
  RunReadAhead(const PackOptions& options, const std::vector<PackItem>& items,
               StretchParser* parser);
  ~RunReadAhead();
  RunReadAhead(const RunReadAhead&) = delete;
  RunReadAhead& operator=(const RunReadAhead&) = delete;

  // A new run from item `first` on.
  void Restart(size_t first);
  // Reads one more piece; false when there is nothing more to read.
  bool ReadPiece();
  // Item `index` as read so far.
  const AheadFile& File(size_t index) const { return Files[index]; }

 private:
  bool OpenNext();
  void EndFile();

  const PackOptions& Options;
  const std::vector<PackItem>& Items;
  StretchParser* Parser;
  std::vector<AheadFile> Files;
  std::unique_ptr<uint8_t[]> Buffer;
  FilterRecordWriter Records;
  FilterFeeder Feeder;
  size_t Next = 0;     // the next item to open
  FILE* In = nullptr;  // the file being read
  size_t Current = 0;  // its item
  uint32_t Crc = 0;
  bool Stopped = false;  // a failure: nothing more is read
};

}  // namespace pack
