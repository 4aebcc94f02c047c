// StretchParser: stretches, their parsers, the workers and the hand-over.
//
// Ownership: Pending holds every stretch until the coder has taken all its
// tokens; Recent holds the closed ones the next stretch takes its history
// from; a stretch holds those it reads history from. A stretch is touched
// by one thread at a time: the caller while it is open, then, once queued,
// the worker that takes it, until it is Done (set under Lock).
#include "pack/stretch_parser.h"

#include <assert.h>

#include <algorithm>

namespace {

enum : uint8_t { EV_DATA, EV_SKIP, EV_RECORD, EV_END };

}  // namespace

StretchParser::StretchParser(int level, int threads, uint32_t stretchBytes, uint32_t historyBytes)
    : Level(level),
      Threads(std::max(threads, 1)),
      StretchSize(std::max(stretchBytes, 1u)),
      HistorySize(std::min(historyBytes, uint32_t(MF_MAX_DIST))) {
  if (Threads > 1)
    for (int i = 0; i < Threads; i++) Workers.emplace_back(&StretchParser::Work, this);
}

StretchParser::~StretchParser() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  WorkReady.notify_all();
  for (std::thread& t : Workers) t.join();
}

void StretchParser::NewRun() {
  // Tokens left over (markers of bytes remembered after the run's last
  // entry) mean nothing to the next run. Stretches no worker has begun are
  // dropped; those being parsed are waited for.
  if (Open) Open->Closed = true;
  Open.reset();
  std::unique_lock<std::mutex> hold(Lock);
  Queue.clear();
  StretchDone.wait(hold, [&] {
    for (const std::shared_ptr<Stretch>& s : Pending)
      if (s->Working) return false;
    return true;
  });
  for (const std::shared_ptr<Stretch>& s : Pending)
    if (s->Coder != nullptr) FreeCoders.push_back(s->Coder);
  Pending.clear();
  Recent.clear();
}

StretchParser::Stretch& StretchParser::OpenStretch() {
  if (Open) return *Open;
  Open = std::make_shared<Stretch>();
  Open->Bytes.reserve(StretchSize);
  // The history: the last HistorySize bytes of the run's closed stretches.
  size_t have = 0;
  for (size_t i = Recent.size(); i-- > 0 && have < HistorySize;) {
    Open->History.insert(Open->History.begin(), Recent[i]);
    have += Recent[i]->Bytes.size();
  }
  Open->HistoryFrom = have > HistorySize ? have - HistorySize : 0;
  // Older ones serve no later stretch.
  while (Recent.size() > Open->History.size()) Recent.pop_front();
  Pending.push_back(Open);
  return *Open;
}

void StretchParser::CloseOpen() {
  if (!Open) return;
  Stretch* s = Open.get();
  s->Closed = true;
  Recent.push_back(Open);
  Open.reset();
  if (Threads == 1) return;  // parsed when taken
  {
    std::lock_guard<std::mutex> hold(Lock);
    Queue.push_back(s);
  }
  WorkReady.notify_one();
}

void StretchParser::Add(uint8_t kind, const uint8_t* data, size_t size) {
  while (size > 0) {
    Stretch& s = OpenStretch();
    const size_t take = std::min(size, size_t(StretchSize) - s.Bytes.size());
    s.Events.push_back({kind, uint32_t(s.Bytes.size()), uint32_t(take)});
    s.Bytes.insert(s.Bytes.end(), data, data + take);
    data += take;
    size -= take;
    if (s.Bytes.size() >= StretchSize) CloseOpen();
  }
}

void StretchParser::Data(const uint8_t* data, size_t size) {
  Add(EV_DATA, data, size);
}

void StretchParser::Skip(const uint8_t* data, size_t size) {
  Add(EV_SKIP, data, size);
}

void StretchParser::Record(const uint8_t* record, size_t size) {
  Stretch& s = OpenStretch();
  s.Events.push_back({EV_RECORD, uint32_t(s.RecordBytes.size()), uint32_t(size)});
  s.RecordBytes.insert(s.RecordBytes.end(), record, record + size);
}

void StretchParser::EndRun() {
  CloseOpen();
}

void StretchParser::EntryEnd() {
  OpenStretch().Events.push_back({EV_END, 0, 0});
}

LzEncoder* StretchParser::Acquire() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    if (!FreeCoders.empty()) {
      LzEncoder* c = FreeCoders.back();
      FreeCoders.pop_back();
      return c;
    }
  }
  std::unique_ptr<LzEncoder> made(new LzEncoder(Level));
  LzEncoder* c = made.get();
  std::lock_guard<std::mutex> hold(Lock);
  Coders.push_back(std::move(made));
  return c;
}

void StretchParser::Release(LzEncoder* coder) {
  std::lock_guard<std::mutex> hold(Lock);
  FreeCoders.push_back(coder);
}

void StretchParser::Parse(Stretch& s) {
  for (; s.Processed < s.Events.size(); s.Processed++) {
    const Event e = s.Events[s.Processed];
    if (s.Coder == nullptr) {
      // The parser starts at the stretch's first byte: cuts before it have
      // nothing to code, and a stretch of markers alone needs no history.
      if (e.Kind == EV_RECORD) {
        s.Tokens.push_back({STRETCH_RECORD, uint16_t(e.Size), e.At});
        continue;
      }
      if (e.Kind == EV_END) {
        s.Tokens.push_back({STRETCH_ENTRY_END, 0, 0});
        continue;
      }
      s.Coder = Acquire();
      s.Coder->BeginStretch(&s.Tokens, &s.Handed);
      for (size_t i = 0; i < s.History.size(); i++) {
        const std::vector<uint8_t>& h = s.History[i]->Bytes;
        const size_t from = i == 0 ? s.HistoryFrom : 0;
        s.Coder->PrimeStretch(h.data() + from, h.size() - from);
      }
    }
    LzEncoder& c = *s.Coder;
    switch (e.Kind) {
      case EV_DATA:
        c.StretchData(s.Bytes.data() + e.At, e.Size);
        break;
      case EV_SKIP:
        c.StretchSkip(s.Bytes.data() + e.At, e.Size);
        break;
      case EV_RECORD:
        c.StretchMark({STRETCH_RECORD, uint16_t(e.Size), e.At});
        break;
      default:
        c.StretchMark({STRETCH_ENTRY_END, 0, 0});
        break;
    }
  }
  if (s.Closed && s.Coder != nullptr) {
    s.Coder->EndStretch();
    Release(s.Coder);
    s.Coder = nullptr;
  }
}

void StretchParser::Work() {
  std::unique_lock<std::mutex> hold(Lock);
  for (;;) {
    WorkReady.wait(hold, [&] { return Stopping || !Queue.empty(); });
    if (Stopping) return;
    Stretch* s = Queue.front();
    Queue.pop_front();
    s->Working = true;
    hold.unlock();
    // One stretch fewer waits for a worker: the caller may have room again.
    StretchDone.notify_all();
    Parse(*s);
    hold.lock();
    s->Working = false;
    s->Done = true;
    StretchDone.notify_all();
  }
}

bool StretchParser::Backlogged() {
  if (Pending.size() <= 2 * size_t(Threads) + 1) return false;
  std::lock_guard<std::mutex> hold(Lock);
  return BackloggedLocked();
}

bool StretchParser::BackloggedLocked() const {
  // The front stretch once taken whole goes at the next Take. Stretches
  // parsed and waiting for the coder count against the bound only while
  // the workers have enough else to do: as many stretches queued for them
  // as there are workers. A slow stretch at the front would otherwise hold
  // back the input while the others finish theirs, and the run's last
  // stretches would start only as the workers ran dry.
  size_t waiting = Pending.size();
  const Stretch& f = *Pending.front();
  if (f.Done && f.Started && f.Handed == f.Tokens.size()) waiting--;
  if (waiting <= 2 * size_t(Threads) + 1) return false;
  if (Threads == 1 || waiting > 4 * size_t(Threads) + 1) return true;
  return Queue.size() >= size_t(Threads);
}

bool StretchParser::AwaitRoom() {
  if (!Backlogged()) return true;
  if (Threads == 1) return false;
  std::unique_lock<std::mutex> hold(Lock);
  const Stretch& f = *Pending.front();
  StretchDone.wait(hold, [&] { return f.Done || !BackloggedLocked(); });
  return !BackloggedLocked();
}

bool StretchParser::Take(bool wait, StretchTokens* out) {
  for (;;) {
    if (Pending.empty()) return false;
    Stretch& s = *Pending.front();
    if (!s.Closed || Threads == 1) {
      // Ours to parse: the open stretch (only when its tokens are needed,
      // while more threads run) or, with one thread, any.
      if (Threads == 1 || wait) Parse(s);
      if (Threads == 1 && s.Closed) s.Done = true;
    } else {
      std::unique_lock<std::mutex> hold(Lock);
      if (!s.Done) {
        if (!wait) return false;
        StretchDone.wait(hold, [&] { return s.Done; });
      }
    }
    const bool fresh = !s.Started;
    if (s.Handed < s.Tokens.size()) {
      out->Tokens = s.Tokens.data() + s.Handed;
      out->Count = s.Tokens.size() - s.Handed;
      out->Fresh = fresh;
      out->Bytes = s.Bytes.data();
      out->Records = s.RecordBytes.data();
      s.Handed = s.Tokens.size();
      s.Started = true;
      return true;
    }
    if (!s.Done) return false;  // the open stretch has nothing more yet
    // Taken whole: the next Take moves on. The coder has finished with the
    // tokens handed before; the bytes may still serve as history.
    std::vector<LzToken>().swap(s.Tokens);
    std::vector<Event>().swap(s.Events);
    std::vector<uint8_t>().swap(s.RecordBytes);
    Pending.pop_front();
  }
}

void StretchParser::Untake(size_t count) {
  assert(!Pending.empty() && Pending.front()->Handed >= count);
  Pending.front()->Handed -= count;
}
