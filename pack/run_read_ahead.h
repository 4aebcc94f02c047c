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
// Opening a file, reading its first piece, its CRC and the choice of its
// filter depend on that file alone, and the choice (the record test reads
// up to 256 KiB 31 times) cost that thread more than the rest of its work
// on a tree of small files: opener threads do it for the files ahead (at
// most OPEN_AHEAD_FILES files or OPEN_AHEAD_BYTES of first pieces), in the
// order of the walk, and the reader takes their results in turn. What
// carries across files (the filter records' writer) stays on the reader.
// Restart begins a new run at a given file (the run's first, or the one
// after a file that was stored instead of packed): what was read ahead is
// dropped and read again. Reading stops at a file that cannot be opened or
// read; the writer reports it in its turn.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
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

enum : size_t {
  READ_AHEAD_QUEUED = size_t(8) << 20,
  OPEN_AHEAD_FILES = 64,
  OPEN_AHEAD_BYTES = size_t(8) << 20,
};

class RunReadAhead {
 public:
  // `openers`: the threads that open files ahead of the reader (0: the
  // reader opens each file itself).
  RunReadAhead(const PackOptions& options, const std::vector<PackItem>& items,
               StretchParser* parser, int openers);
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
  // A file opened, its first piece read and CRC'd and its filter chosen,
  // ahead of the reader.
  struct Opened {
    bool Ready = false;
    FILE* In = nullptr;  // still open when more may follow the first piece
    bool OpenFailed = false;
    bool ReadFailed = false;
    int Errno = 0;
    uint32_t Crc = 0xFFFFFFFFu;  // over First, not finished
    FilterPlan Plan;
    std::vector<uint8_t> First;
  };
  void Stop();
  void Read(size_t first);
  bool Push(Piece&& piece);
  void Open(size_t index, uint8_t* buffer, Opened& out) const;
  void OpenAhead();
  // The next file from `index` on that has bytes to read, or Items.size().
  size_t NextFile(size_t index) const;
  // Waits for item `index` as an opener left it, or opens it here when no
  // opener has claimed it; false when stopping.
  bool TakeOpened(size_t index, uint8_t* buffer, Opened& out);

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

  const int OpenerCount;
  std::mutex OpenLock;
  std::condition_variable OpenDone;  // a file is opened, or stop
  std::condition_variable OpenRoom;  // the reader moved on, or stop
  std::vector<Opened> Openings;      // per item; claimed in order up to NextOpen
  size_t NextOpen = 0;               // the next item an opener claims
  size_t ReaderAt = 0;               // the item the reader waits for or reads
  size_t OpenHeld = 0;               // bytes of first pieces claimed and not taken
  bool OpenStopping = false;
  std::vector<std::thread> Openers;
};

}  // namespace pack
