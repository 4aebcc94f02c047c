// RunReadAhead: the reader thread, its queue, and the pieces into the parser.
#include "pack/run_read_ahead.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <memory>

#include "crypto/crc32.h"
#include "pack/filter_encoder.h"
#include "pack/file_streamer.h"

namespace pack {

namespace {

enum : uint8_t { PIECE_DATA, PIECE_RECORD, PIECE_END };

}  // namespace

RunReadAhead::RunReadAhead(const PackOptions& options, const std::vector<PackItem>& items,
                           StretchParser* parser, int openers)
    : Options(options),
      Items(items),
      Parser(parser),
      Files(items.size()),
      OpenerCount(openers < 0 ? 0 : openers) {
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
  {
    std::lock_guard<std::mutex> hold(OpenLock);
    OpenStopping = true;
  }
  OpenDone.notify_all();
  OpenRoom.notify_all();
  if (Reader.joinable()) Reader.join();
  for (std::thread& t : Openers) t.join();
  Openers.clear();
  for (Opened& o : Openings)
    if (o.In != nullptr) fclose(o.In);
  Openings.clear();
  OpenHeld = 0;
  OpenStopping = false;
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
  Openings.resize(Items.size());
  NextOpen = ReaderAt = NextFile(first);
  for (int i = 0; i < OpenerCount; i++) Openers.emplace_back(&RunReadAhead::OpenAhead, this);
  Reader = std::thread(&RunReadAhead::Read, this, first);
}

size_t RunReadAhead::NextFile(size_t index) const {
  while (index < Items.size() && (Items[index].IsDirectory || Items[index].Size == 0)) index++;
  return index;
}

void RunReadAhead::Open(size_t index, uint8_t* buffer, Opened& out) const {
  const PackItem& item = Items[index];
  FILE* in = fopen(item.SourcePath.c_str(), "rb");
  if (in == nullptr) {
    out.OpenFailed = true;
    out.Errno = errno;
    return;
  }
  const size_t n = fread(buffer, 1, PACK_BUFFER_SIZE, in);
  out.First.assign(buffer, buffer + n);
  out.Crc = Crc32Update(out.Crc, buffer, n);
  // The filter is chosen on the file's first piece, as the writer does.
  if (n > 0 && !PlanFilter(Options.Filter, Options.FilterArg, buffer, int64_t(n), out.Plan))
    out.Plan = {};
  if (n == PACK_BUFFER_SIZE) {
    out.In = in;
    return;
  }
  // A short piece is the file's end (or a failure): the next read would
  // give nothing.
  out.ReadFailed = ferror(in) != 0;
  out.Errno = errno;
  fclose(in);
}

void RunReadAhead::OpenAhead() {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[PACK_BUFFER_SIZE]);
  std::unique_lock<std::mutex> hold(OpenLock);
  for (;;) {
    OpenRoom.wait(hold, [&] {
      return OpenStopping || NextOpen >= Items.size() ||
             (NextOpen < ReaderAt + OPEN_AHEAD_FILES && OpenHeld < OPEN_AHEAD_BYTES);
    });
    if (OpenStopping || NextOpen >= Items.size()) return;
    const size_t index = NextOpen;
    NextOpen = NextFile(index + 1);
    OpenHeld += size_t(std::min(Items[index].Size, uint64_t(PACK_BUFFER_SIZE)));
    hold.unlock();
    Opened got;
    Open(index, buffer.get(), got);
    hold.lock();
    got.Ready = true;
    Openings[index] = std::move(got);
    // Only the reader waits for a file, and only for the one it is at.
    if (index == ReaderAt) OpenDone.notify_one();
  }
}

bool RunReadAhead::TakeOpened(size_t index, uint8_t* buffer, Opened& out) {
  std::unique_lock<std::mutex> hold(OpenLock);
  ReaderAt = index;
  if (NextOpen <= index) {
    // Not claimed: the reader opens it, and the openers go on after it.
    NextOpen = NextFile(index + 1);
    hold.unlock();
    Open(index, buffer, out);
    return true;
  }
  OpenDone.wait(hold, [&] { return OpenStopping || Openings[index].Ready; });
  if (OpenStopping) return false;
  out = std::move(Openings[index]);
  Openings[index] = Opened();
  OpenHeld -= size_t(std::min(Items[index].Size, uint64_t(PACK_BUFFER_SIZE)));
  // Room for one more file ahead: one opener is enough to take it.
  hold.unlock();
  OpenRoom.notify_one();
  return true;
}

bool RunReadAhead::Push(Piece&& piece) {
  std::unique_lock<std::mutex> hold(Lock);
  // Once the queue is full the reader waits until half of it is taken, not
  // for each piece: a run of small files would otherwise wake it per file.
  if (Queued >= READ_AHEAD_QUEUED)
    Writable.wait(hold, [&] { return Stopping || Queued <= READ_AHEAD_QUEUED / 2; });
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
  for (size_t index = NextFile(first); index < Items.size() && gather.Ok;
       index = NextFile(index + 1)) {
    gather.Item = index;
    Opened opened;
    if (!TakeOpened(index, buffer.get(), opened)) break;
    AheadFile result;
    if (opened.OpenFailed) {
      result.OpenFailed = true;
      result.Errno = opened.Errno;
      Push({PIECE_END, index, {}, result});
      break;
    }
    uint32_t crc = opened.Crc;
    result.Count = opened.First.size();
    if (result.Count > 0) {
      feeder.Begin(opened.Plan, &records);
      feeder.Add(opened.First.data(), opened.First.size());
      gather.Flush();
    }
    std::vector<uint8_t>().swap(opened.First);
    FILE* in = opened.In;
    opened.In = nullptr;
    result.ReadFailed = opened.ReadFailed;
    result.Errno = opened.Errno;
    if (in != nullptr) {
      size_t n;
      while (gather.Ok && (n = fread(buffer.get(), 1, PACK_BUFFER_SIZE, in)) > 0) {
        crc = Crc32Update(crc, buffer.get(), n);
        result.Count += n;
        feeder.Add(buffer.get(), n);
        gather.Flush();
      }
      result.ReadFailed = ferror(in) != 0;
      result.Errno = errno;
      fclose(in);
    }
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
  bool room = false;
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
    room = Queued <= READ_AHEAD_QUEUED / 2;
  }
  if (room) Writable.notify_one();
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
