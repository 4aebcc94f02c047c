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
// The reading, the CRC and the filter run on a thread of their own, which
// queues the pieces (at most READ_AHEAD_QUEUED bytes); the writer's thread
// moves them into the parser (ReadPiece), so the parser has one caller.
// Restart begins a new run at a given file (the run's first, or the one
// after a file that was stored instead of packed): what was read ahead is
// dropped and read again. Reading stops at a file that cannot be opened or
// read; the writer reports it in its turn.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

enum : size_t { READ_AHEAD_QUEUED = size_t(8) << 20 };

class RunReadAhead {
 public:
  RunReadAhead(const PackOptions& options, const std::vector<PackItem>& items,
               StretchParser* parser);
  ~RunReadAhead();
  RunReadAhead(const RunReadAhead&) = delete;
  RunReadAhead& operator=(const RunReadAhead&) = delete;

  // A new run from item `first` on.
  void Restart(size_t first);
  // Moves the next piece read into the parser; false when there is nothing
  // more to read, or without `wait` nothing read yet.
  bool ReadPiece(bool wait = true);
  // Item `index` as read so far.
  const AheadFile& File(size_t index) const { return Files[index]; }

 private:
  struct Piece {
    uint8_t Kind;  // PIECE_DATA, PIECE_RECORD, PIECE_END
    size_t Item;
    std::vector<uint8_t> Bytes;
    AheadFile Result;  // PIECE_END: the file's outcome
  };
  void Stop();
  void Read(size_t first);
  bool Push(Piece&& piece);

  const PackOptions& Options;
  const std::vector<PackItem>& Items;
  StretchParser* Parser;
  std::vector<AheadFile> Files;  // the writer's thread's view

  std::mutex Lock;
  std::condition_variable Readable;  // a piece is queued, or the reader ended
  std::condition_variable Writable;  // room in the queue, or stop
  std::deque<Piece> Queue;
  size_t Queued = 0;      // bytes in Queue
  bool Ended = true;      // the reader has nothing more to queue
  bool Stopping = false;  // the reader is to end
  bool RunEnded = false;  // the parser was told the run ends (writer's thread)
  std::thread Reader;
};

}  // namespace pack
