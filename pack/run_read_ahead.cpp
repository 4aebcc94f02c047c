// RunReadAhead: the reader thread, its queue, and the pieces into the parser.
#include "pack/run_read_ahead.h"

#include <errno.h>
#include <stdio.h>

#include <memory>

#include "crypto/crc32.h"
#include "pack/filter_encoder.h"
#include "pack/file_streamer.h"

namespace pack {

namespace {

enum : uint8_t { PIECE_DATA, PIECE_RECORD, PIECE_END };

}  // namespace

RunReadAhead::RunReadAhead(const PackOptions& options, const std::vector<PackItem>& items,
                           StretchParser* parser)
    : Options(options), Items(items), Parser(parser), Files(items.size()) {
  Crc32Init();  // its tables are built once, before the reader needs them
}

RunReadAhead::~RunReadAhead() {
  Stop();
}

void RunReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  Writable.notify_all();
  if (Reader.joinable()) Reader.join();
  Queue.clear();
  Queued = 0;
  Stopping = false;
  Ended = true;
}

void RunReadAhead::Restart(size_t first) {
  Stop();
  Parser->NewRun();
  for (size_t i = first; i < Files.size(); i++) Files[i] = AheadFile();
  Ended = RunEnded = false;
  Reader = std::thread(&RunReadAhead::Read, this, first);
}

bool RunReadAhead::Push(Piece&& piece) {
  std::unique_lock<std::mutex> hold(Lock);
  Writable.wait(hold, [&] { return Stopping || Queued < READ_AHEAD_QUEUED; });
  if (Stopping) return false;
  Queued += piece.Bytes.size();
  Queue.push_back(std::move(piece));
  hold.unlock();
  Readable.notify_one();
  return true;
}

void RunReadAhead::Read(size_t first) {
  FilterRecordWriter records;
  FilterFeeder feeder;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[PACK_BUFFER_SIZE]);
  // The feeder's output, gathered per piece read.
  struct Gather {
    RunReadAhead* Self;
    size_t Item;
    std::vector<uint8_t> Data;
    bool Ok = true;
    void Flush() {
      if (Data.empty() || !Ok) return;
      Ok = Self->Push({PIECE_DATA, Item, std::move(Data), AheadFile()});
      Data.clear();
    }
  } gather{this, 0, {}};
  feeder.Context = &gather;
  feeder.EmitData = [](void* c, const uint8_t* p, size_t n) {
    Gather& g = *static_cast<Gather*>(c);
    g.Data.insert(g.Data.end(), p, p + n);
  };
  feeder.EmitRecord = [](void* c, const uint8_t* p, size_t n) {
    Gather& g = *static_cast<Gather*>(c);
    g.Flush();
    if (g.Ok) g.Ok = g.Self->Push({PIECE_RECORD, g.Item, std::vector<uint8_t>(p, p + n), {}});
  };
  for (size_t index = first; index < Items.size() && gather.Ok; index++) {
    const PackItem& item = Items[index];
    if (item.IsDirectory || item.Size == 0) continue;
    gather.Item = index;
    AheadFile result;
    FILE* in = fopen(item.SourcePath.c_str(), "rb");
    if (in == nullptr) {
      result.OpenFailed = true;
      result.Errno = errno;
      Push({PIECE_END, index, {}, result});
      break;
    }
    uint32_t crc = 0xFFFFFFFFu;
    size_t n;
    while (gather.Ok && (n = fread(buffer.get(), 1, PACK_BUFFER_SIZE, in)) > 0) {
      crc = Crc32Update(crc, buffer.get(), n);
      result.Count += n;
      if (result.Count == n) {
        // The filter is chosen on the file's first piece, as the writer does.
        FilterPlan plan;
        if (!PlanFilter(Options.Filter, Options.FilterArg, buffer.get(), int64_t(n), plan))
          plan = {};
        feeder.Begin(plan, &records);
      }
      feeder.Add(buffer.get(), n);
      gather.Flush();
    }
    result.ReadFailed = ferror(in) != 0;
    result.Errno = errno;
    fclose(in);
    if (!gather.Ok) break;
    if (result.Count > 0) feeder.End();
    gather.Flush();
    result.Crc = ~crc;
    if (!gather.Ok || !Push({PIECE_END, index, {}, result}) || result.ReadFailed) break;
  }
  std::lock_guard<std::mutex> hold(Lock);
  Ended = true;
  Readable.notify_all();
}

bool RunReadAhead::ReadPiece(bool wait) {
  Piece piece;
  {
    std::unique_lock<std::mutex> hold(Lock);
    if (wait) Readable.wait(hold, [&] { return Ended || !Queue.empty(); });
    if (Queue.empty()) {
      if (Ended && !RunEnded) {
        // The run's last stretch is parsed by a worker as the others, not
        // by the writer when it comes to it.
        RunEnded = true;
        Parser->EndRun();
      }
      return false;
    }
    piece = std::move(Queue.front());
    Queue.pop_front();
    Queued -= piece.Bytes.size();
  }
  Writable.notify_one();
  AheadFile& f = Files[piece.Item];
  switch (piece.Kind) {
    case PIECE_DATA:
      Parser->Data(piece.Bytes.data(), piece.Bytes.size());
      break;
    case PIECE_RECORD:
      Parser->Record(piece.Bytes.data(), piece.Bytes.size());
      break;
    default:
      f = piece.Result;
      f.Finished = true;
      if (!f.OpenFailed) Parser->EntryEnd();
      break;
  }
  return true;
}

}  // namespace pack
