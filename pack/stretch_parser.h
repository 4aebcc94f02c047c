// StretchParser: the match finding and parsing of an LZ run, cut into
// stretches that are parsed apart, on several threads, for LzEncoder to code.
//
// The run's window bytes (what the decoder's window receives: the entries'
// data as coded, and the bytes another coder's entries put there) are cut
// every LzStretchBytes(level) into stretches; where the cuts fall depends on the
// bytes alone, never on the thread count. Each stretch is parsed by a
// parse-only LzEncoder of its own, started afresh (empty tables, start-up
// prices, no recent distances) and primed with up to LZ_STRETCH_HISTORY
// bytes of the run before the stretch, which are entered into its match
// tables but not searched. Its parse therefore depends
// only on the run's bytes and the stretch's place, and the archive is the same for every thread
// count: with one thread the stretches are parsed in turn by one encoder, with more they are parsed
// side by side.
//
// A stretch's parser prices symbols with tables of its own, made from the
// tokens it produced so far; its output is only the tokens: runs of
// literals (the bytes are the stretch's own),
// matches (length and distance; the symbol it priced is a suggestion), the
// filter records and entry ends in their places, and markers for bytes that
// entered the window unparsed. The coding LzEncoder then chooses each match's
// symbol under the decoder's true state (repeat of the last match, recent
// distance, short or long form), and writes the blocks as before. A match
// the true state cannot code (a 2- or 3-byte one taken from a recent distance
// of the stretch's own) goes out as literals.
//
// Matches never run past an entry's end, a filter record or a stretch's end:
// each is a cut where the parse codes to the end of its bytes.
//
// Threads. The stretch that takes the incoming bytes (the open one) is parsed
// on the caller's thread when its tokens are needed before it is full (an
// entry ends inside it); a full stretch goes to a worker, which carries on
// with the same parser. With one thread the caller parses everything as it
// comes. At most 2 x threads + 2 stretches wait for the coder at any time,
// and up to 4 x threads + 2 while fewer than `threads` of them wait for a
// worker to take them (fewer would leave the workers idle behind a slow
// one): the caller takes tokens (waiting for the oldest stretch) before
// adding more.
//
// Memory: every stretch being parsed holds a parse-only encoder (about 30
// MiB at levels 1 to 3, 46 MiB and up to 11 MiB more at 4 and 5, made once
// and reused); waiting stretches hold their bytes (LzStretchBytes) and
// tokens (8 bytes each, a run of literals in one).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pack/lz_encoder.h"

// Token kinds a stretch hands to the coder, by LzToken::Sym:
// LZ_SYM_REPEAT_LAST up to the last symbol a match (Length, Dist), and these.
enum : uint16_t {
  STRETCH_ENTRY_END = LZ_SYM_BLOCK_END,  // the entry ends here
  STRETCH_RECORD = LZ_SYM_FILTER,        // a filter record: Length bytes at Dist of the records
  STRETCH_LITERALS = 0x1FE,              // Length literals, the stretch's next bytes
  STRETCH_SKIP = 0x1FF,                  // Dist bytes entered the window unparsed
};

// Tokens handed over: `Fresh` when they begin a new stretch (byte offsets
// count from 0 again); `Bytes` are the stretch's window bytes, `Records` its
// filter records' bytes, valid until the next Take.
struct StretchTokens {
  const LzToken* Tokens = nullptr;
  size_t Count = 0;
  bool Fresh = false;
  const uint8_t* Bytes = nullptr;
  const uint8_t* Records = nullptr;
};

class StretchParser {
 public:
  // `threads` of at least 1; `stretchBytes` and `historyBytes` for tests.
  StretchParser(int level, int threads, uint32_t stretchBytes = LZ_STRETCH_BYTES,
                uint32_t historyBytes = LZ_STRETCH_HISTORY);
  ~StretchParser();
  StretchParser(const StretchParser&) = delete;
  StretchParser& operator=(const StretchParser&) = delete;

  // The next bytes begin a new run: nothing before them is history. Tokens
  // of the old run not yet taken are dropped.
  void NewRun();
  void Data(const uint8_t* data, size_t size);
  void Record(const uint8_t* record, size_t size);
  // Bytes that enter the window without being parsed (another coder's).
  void Skip(const uint8_t* data, size_t size);
  void EntryEnd();
  // Nothing more comes before the next NewRun: the last stretch is parsed
  // by a worker now.
  void EndRun();

  // The next tokens in order, false when there are none: without `wait`
  // only those ready (with one thread, the caller parses what has come);
  // with `wait` the oldest stretch is parsed or waited for.
  bool Take(bool wait, StretchTokens* out);
  // The last `count` tokens taken are given back, to be taken again.
  void Untake(size_t count);
  // More stretches wait than the bound allows: the caller should take.
  bool Backlogged();
  // Waits while more stretches wait than the bound allows and the oldest
  // is being parsed; true when there is room (the caller may add more),
  // false when the oldest is parsed and should be taken first. With one
  // thread it does not wait: the caller parses.
  bool AwaitRoom();

 private:
  struct Event {
    uint8_t Kind;  // EV_DATA, EV_SKIP, EV_RECORD, EV_END
    uint32_t At;   // offset in Bytes (data, skip) or in RecordBytes
    uint32_t Size;
  };
  struct Stretch {
    std::vector<uint8_t> Bytes;
    std::vector<uint8_t> RecordBytes;
    std::vector<Event> Events;
    // Earlier stretches of the run that hold the history, oldest first; the
    // history begins HistoryFrom bytes into the first.
    std::vector<std::shared_ptr<Stretch>> History;
    size_t HistoryFrom = 0;
    std::vector<LzToken> Tokens;
    size_t Processed = 0;        // events parsed
    size_t Handed = 0;           // tokens handed to the coder
    bool Closed = false;         // no more events come
    bool Done = false;           // closed and parsed (under Lock once queued)
    bool Started = false;        // the coder has taken from it
    bool Working = false;        // a worker is parsing it (under Lock)
    LzEncoder* Coder = nullptr;  // the parser, from its first byte to Done
  };

  bool BackloggedLocked() const;
  void Add(uint8_t kind, const uint8_t* data, size_t size);
  Stretch& OpenStretch();
  void CloseOpen();
  void Parse(Stretch& s);
  LzEncoder* Acquire();
  void Release(LzEncoder* coder);
  void Work();

  const int Level;
  const int Threads;
  const uint32_t StretchSize;
  const uint32_t HistorySize;

  std::shared_ptr<Stretch> Open;                 // takes the incoming bytes; may be null
  std::deque<std::shared_ptr<Stretch>> Pending;  // not yet taken whole, in order
  std::deque<std::shared_ptr<Stretch>> Recent;   // closed stretches of the run, for history

  std::mutex Lock;
  std::condition_variable WorkReady;
  std::condition_variable StretchDone;
  std::deque<Stretch*> Queue;  // closed stretches for the workers
  bool Stopping = false;
  std::vector<std::unique_ptr<LzEncoder>> Coders;  // every parser made
  std::vector<LzEncoder*> FreeCoders;
  std::vector<std::thread> Workers;
};
