// ParallelEncoder: the workers, each with its own coders, and the hand-over.
#include "pack/parallel_packer.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "crypto/crc32.h"
#include "pack/entry_coder.h"
#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "pack/file_streamer.h"
#include "pack/ppm_encoder.h"

namespace pack {

namespace {

// The coders of one worker, made as the single-threaded run makes its own.
struct WorkerCoders {
  explicit WorkerCoders(const PackOptions& options) {
    if (options.Method != METHOD_PPM) Lz.reset(new LzEncoder(options.Level));
    PpmOptions.Order = options.PpmOrder;
    PpmOptions.Megabytes = options.PpmMemoryMb;
    if (options.Method != METHOD_LZ) {
      Ppm.reset(new PpmEncoder(&Packed));
      Ppm->Model.Start(PpmOptions.Megabytes, PpmEncoder::EncodableOrder(PpmOptions.Order));
    }
    Coder.reset(new EntryCoder(Lz.get(), Ppm.get(), &Packed, PpmOptions));
    Buffer.reset(new uint8_t[PACK_BUFFER_SIZE]);
  }

  // Packs one file as a non-solid entry into `out`, reading it in the same
  // pieces as the single-threaded run so that the filter sees the same
  // first buffer.
  void Encode(const PackOptions& options, const PackItem& item, bool ppm, EncodedFile& out) {
    FILE* in = fopen(item.SourcePath.c_str(), "rb");
    if (in == nullptr) {
      out.OpenFailed = true;
      out.Errno = errno;
      return;
    }
    Packed.clear();
    Coder->BeginEntry(ppm, false, false);
    Records.Reset();
    Feeder.Context = Coder.get();
    Feeder.EmitRecord = EntryCoder::EmitRecord;
    Feeder.EmitData = EntryCoder::EmitData;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t count = 0;
    size_t n;
    while ((n = fread(Buffer.get(), 1, PACK_BUFFER_SIZE, in)) > 0) {
      crc = Crc32Update(crc, Buffer.get(), n);
      count += n;
      if (count == n) {
        FilterPlan plan;
        if (!PlanFilter(options.Filter, options.FilterArg, Buffer.get(), int64_t(n), plan))
          plan = {};
        Feeder.Begin(plan, &Records);
      }
      Feeder.Add(Buffer.get(), n);
      if (Packed.size() >= item.Size) {
        out.Expanded = true;
        break;
      }
    }
    out.ReadFailed = ferror(in) != 0;
    out.Errno = errno;
    fclose(in);
    if (count > 0 && !out.Expanded) Feeder.End();
    Coder->Finish();
    out.Expanded = out.Expanded || Packed.size() >= item.Size;
    out.CoderFailed = Coder->Failed();
    out.Crc = ~crc;
    out.Count = count;
    // An expanded file is stored by the writer: its packed bytes are not kept.
    if (!out.Expanded) out.Packed.swap(Packed);
    Packed.clear();
  }

  std::unique_ptr<LzEncoder> Lz;
  std::unique_ptr<PpmEncoder> Ppm;
  PpmEncodeOptions PpmOptions;
  std::unique_ptr<EntryCoder> Coder;
  std::vector<uint8_t> Packed;
  FilterRecordWriter Records;
  FilterFeeder Feeder;
  std::unique_ptr<uint8_t[]> Buffer;
};

}  // namespace

int OnlineProcessors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : n > 256 ? 256 : int(n);
}

ParallelEncoder::ParallelEncoder(const PackOptions& options, const std::vector<PackItem>& items,
                                 const std::vector<bool>& usePpm, std::vector<size_t> jobs,
                                 int threads)
    : Options(options), Items(items), UsePpm(usePpm), Jobs(std::move(jobs)) {
  if (threads < 1) threads = 1;
  if (size_t(threads) > Jobs.size()) threads = int(Jobs.size());
  Ahead = 4 * size_t(threads);
  Crc32Init();  // its tables are built once, before any worker needs them
  Done.resize(Jobs.size());
  for (int i = 0; i < threads; i++) Workers.emplace_back(&ParallelEncoder::Work, this);
}

ParallelEncoder::~ParallelEncoder() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  WorkerWakes.notify_all();
  for (std::thread& t : Workers) t.join();
}

std::unique_ptr<EncodedFile> ParallelEncoder::Take() {
  std::unique_lock<std::mutex> hold(Lock);
  const size_t job = NextTaken;
  WriterWakes.wait(hold, [&] { return Done[job] != nullptr; });
  std::unique_ptr<EncodedFile> file = std::move(Done[job]);
  NextTaken++;
  hold.unlock();
  WorkerWakes.notify_one();  // one more job may start
  return file;
}

void ParallelEncoder::Work() {
  WorkerCoders coders(Options);
  std::unique_lock<std::mutex> hold(Lock);
  for (;;) {
    WorkerWakes.wait(hold, [&] {
      return Stopping || NextJob >= Jobs.size() || NextJob < NextTaken + Ahead;
    });
    if (Stopping || NextJob >= Jobs.size()) return;
    const size_t job = NextJob++;
    hold.unlock();
    std::unique_ptr<EncodedFile> file(new EncodedFile);
    const size_t index = Jobs[job];
    coders.Encode(Options, Items[index], UsePpm[index], *file);
    hold.lock();
    Done[job] = std::move(file);
    if (job == NextTaken) WriterWakes.notify_one();
  }
}

}  // namespace pack
