// ParallelEncoder: packs the files of a file-by-file run (no solid stream)
// on several threads, each file into memory, for the writer to take in order.
//
// Every file is coded as a non-solid entry from a coder that holds nothing of
// the files before it (LzEncoder::BeginEntry resets itself for a non-solid
// entry, the PPM model restarts at every entry), so a file's packed bytes do
// not depend on the thread that coded it or on the number of threads: the
// archive is the same for every --threads value.
//
// Each worker owns an LZ encoder (about 30 MiB at levels 1 to 3, 46 MiB and
// up to 11 MiB more at 4 and 5) and, with --ppm or --method auto, a PPM
// model of --ppm-memory MB.
// Packed files wait in memory until the writer takes them; a worker starts a
// file only while fewer than 4 x threads files are done and not yet taken.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pack/pack_options.h"
#include "pack/tree_walk.h"

namespace pack {

// One file as a worker packed it. `Expanded`: the packed bytes reached the
// file's size and packing stopped (the writer stores the file instead).
struct EncodedFile {
  bool OpenFailed = false;
  bool ReadFailed = false;
  int Errno = 0;
  bool CoderFailed = false;
  bool Expanded = false;
  uint32_t Crc = 0;     // CRC-32 of the bytes read, finished
  uint64_t Count = 0;   // bytes read
  std::vector<uint8_t> Packed;
};

class ParallelEncoder {
 public:
  // Packs the items at `jobs` (indices into `items`, in writing order);
  // `usePpm` per item. `threads` of at least 1.
  ParallelEncoder(const PackOptions& options, const std::vector<PackItem>& items,
                  const std::vector<bool>& usePpm, std::vector<size_t> jobs, int threads);
  ~ParallelEncoder();
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // Waits for the next job in order and hands it over.
  std::unique_ptr<EncodedFile> Take();

 private:
  void Work();

  const PackOptions& Options;
  const std::vector<PackItem>& Items;
  const std::vector<bool>& UsePpm;
  std::vector<size_t> Jobs;
  size_t Ahead;  // most jobs done and not taken, plus those being coded

  std::mutex Lock;
  std::condition_variable WriterWakes;  // the job the writer waits for is done
  std::condition_variable WorkerWakes;  // a job may be started
  size_t NextJob = 0;    // the next job a worker starts
  size_t NextTaken = 0;  // the next job the writer takes
  bool Stopping = false;
  std::vector<std::unique_ptr<EncodedFile>> Done;  // per job, until taken
  std::vector<std::thread> Workers;
};

// Files up to this size (as the walk found it) are packed by the workers; a
// larger one is packed by the writer itself, streamed as without threads,
// while the workers go on with the files after it. Packed files wait whole
// in memory, so this bounds what waits to 4 x threads x 16 MiB.
const uint64_t PARALLEL_FILE_MAX = uint64_t(16) << 20;
inline bool IsParallelJob(const PackItem& item) { return item.Size <= PARALLEL_FILE_MAX; }

// The number of online processors, at least 1: the default of --threads.
int OnlineProcessors();

}  // namespace pack
