// Shared by the LZ decoder tests: decoding entries from memory, and a script
// of LZ operations that writes a stream and the output it must give.
//
// LzScript keeps the expected output as a plain linear array: a match copies
// byte by byte from `dist` back in that array, which is what the ring window
// gives for every distance up to its size. Recent distances and the last
// match are tracked the simple way, one list and two numbers.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "support/bit_writer.h"

struct LzEntry {
  std::vector<uint8_t> Packed;
  int64_t DestSize = 0;
  bool Solid = false;
};

struct LzResult {
  std::vector<uint8_t> Bytes;  // what reached the stream's output
  int64_t UnpackedWritten = 0;
  int64_t Written = 0;  // the decoder's count after the entry
};

// Packed bytes handed out in short pieces of 1 to 97 bytes, as a file read
// may end early; the decoder must ask again and decode the same.
class ChunkedSource : public PackedSource {
 public:
  ChunkedSource(const std::vector<uint8_t>& data, unsigned seed) : Data(data), Rng(seed) {}
  int ReadSource(uint8_t* buf, int count) override {
    int n = 1 + int(Rng() % 97);
    if (n > count) n = count;
    if (size_t(n) > Data.size() - Pos) n = int(Data.size() - Pos);
    memcpy(buf, Data.data() + Pos, size_t(n));
    Pos += size_t(n);
    return n;
  }
  bool SourceSplitAfter(const PackedStream&) const override { return false; }
  bool SourceNextVolume(PackedStream&, bool, char) override { return false; }
  int64_t SourceHeadPos() const override { return 0; }
  bool SourceIsVolume() const override { return true; }

 private:
  const std::vector<uint8_t>& Data;
  size_t Pos = 0;
  std::mt19937 Rng;
};

// One decoder and one stream for a run of entries, as the extractor holds them;
// the symbol loop is the processor's best build unless `loop` names another.
class LzRunner {
 public:
  explicit LzRunner(LzLoop loop = BestLzLoop()) : Decoder(&Stream) {
    Decoder.Loop = loop;
    Decoder.Init();
  }

  // chunkSeed 0: one memory block; otherwise short reads from a source.
  LzResult Decode(const LzEntry& entry, unsigned chunkSeed = 0) {
    LzResult result;
    Stream.Reset();
    std::unique_ptr<ChunkedSource> source;
    if (chunkSeed == 0) {
      Stream.SetMemoryInput(entry.Packed.data(), int64_t(entry.Packed.size()));
    } else {
      source.reset(new ChunkedSource(entry.Packed, chunkSeed));
      Stream.Attach(source.get(), nullptr);
      Stream.PackedLeft = int64_t(entry.Packed.size());
      Stream.ShowPercent = false;
    }
    std::vector<uint8_t> out(size_t(entry.DestSize > 0 ? entry.DestSize : 0) + 1);
    Stream.SetMemoryOutput(out.data(), uint32_t(entry.DestSize > 0 ? entry.DestSize : 0));
    Decoder.DestSize = entry.DestSize;
    Decoder.DecodeEntry(29, entry.Solid);
    result.UnpackedWritten = Stream.UnpackedWritten;
    result.Written = Decoder.Written;
    out.resize(size_t(Stream.MemoryOut - out.data()));
    result.Bytes = out;
    return result;
  }

  PackedStream Stream;
  LzDecoder Decoder;
};

// The builds of the symbol loop this processor runs: the portable one always.
inline std::vector<LzLoop> LzLoopsHere() {
  std::vector<LzLoop> loops = {LZ_LOOP_PORTABLE};
  if (BestLzLoop() != LZ_LOOP_PORTABLE) loops.push_back(BestLzLoop());
  return loops;
}

class LzScript {
 public:
  void Tables(const std::vector<uint8_t>& lengths, bool delta = false, bool runs = false) {
    W.Tables(lengths, delta, runs);
  }
  void Literal(int b) {
    W.Literal(b);
    Expect.push_back(uint8_t(b));
  }
  void Literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Literal(b);
  }
  // A match with an explicit distance; `length` includes the distance bonuses.
  void Match(int length, int dist) {
    W.Match(length, dist);
    Copy(length, dist);
    Push(dist, length);
  }
  void MatchLowRepeat(int length, int dist) {
    W.MatchLowRepeat(length, dist);
    Copy(length, dist);
    Push(dist, length);
  }
  void Rep(int index, int length) {
    W.Rep(index, length);
    const int dist = Recent[index];
    for (int k = index; k > 0; k--) Recent[k] = Recent[k - 1];
    Recent[0] = dist;
    PrevDist = dist;
    PrevLen = length;
    Copy(length, dist);
  }
  void Short(int dist) {
    W.Short(dist);
    Copy(2, dist);
    Push(dist, 2);
  }
  void RepeatLast() {
    W.Symbol(258);
    Copy(PrevLen, PrevDist);
  }
  void NewTables(const std::vector<uint8_t>& lengths, bool delta = false, bool runs = false) {
    W.NewTablesNext();
    W.Tables(lengths, delta, runs);
  }
  // Ends the entry: returns it, with DestSize = the bytes expected so far.
  LzEntry EndEntry(bool tablesNext, bool solid) {
    W.EndEntry(tablesNext);
    LzEntry entry;
    entry.Packed = W.TakeEntry();
    entry.DestSize = int64_t(Expect.size() - EntryStart);
    entry.Solid = solid;
    EntryStart = Expect.size();
    return entry;
  }
  std::vector<uint8_t> ExpectedOf(const LzEntry& entry, size_t start) const {
    return std::vector<uint8_t>(Expect.begin() + long(start),
                                Expect.begin() + long(start + size_t(entry.DestSize)));
  }

  LzStreamWriter W;
  std::vector<uint8_t> Expect;
  size_t EntryStart = 0;
  int Recent[4] = {};
  int PrevDist = 0;
  int PrevLen = 0;

 private:
  void Copy(int length, int dist) {
    for (int i = 0; i < length; i++) {
      const size_t from = Expect.size() - size_t(dist);
      Expect.push_back(dist <= int(Expect.size()) ? Expect[from] : 0);
    }
  }
  void Push(int dist, int length) {
    Recent[3] = Recent[2];
    Recent[2] = Recent[1];
    Recent[1] = Recent[0];
    Recent[0] = dist;
    PrevDist = dist;
    PrevLen = length;
  }
};
