// LZ decode throughput in MB/s of output, on generated data.
//
// The inputs are generated deterministically: text-like (words drawn from a
// skewed vocabulary, short lines), binary-like (fixed-size records of counters,
// small deltas and noise) and long runs (few literals, long matches). Each is
// parsed greedily with a one-candidate hash matcher into literals, matches,
// repeat-distance and short matches, and written with Huffman tables built
// from its own symbol counts - enough to give the decoder a realistic mix of
// symbols and code lengths. The stream writer is the tests' one.
//
// The decode runs through PackedStream memory input with no output and no
// CRC, so that the figure is the decoder's own; one case adds the CRC, as a
// test run (-t) computes it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
// The tests' stream writer, compiled into this program.
#include "tests/support/bit_writer.cpp"

namespace {

const size_t INPUT_SIZE = 16 << 20;

std::vector<uint8_t> TextLike() {
  std::mt19937 rng(1);
  std::vector<std::string> words;
  for (int i = 0; i < 4000; i++) {
    std::string w;
    const int len = 2 + int(rng() % 9);
    for (int k = 0; k < len; k++) w += char('a' + rng() % 26);
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  int column = 0;
  while (out.size() < INPUT_SIZE) {
    // Skewed choice: small indices far more often.
    const double u = double(rng()) / double(rng.max());
    const size_t index = size_t(double(words.size()) * u * u * u);
    const std::string& w = words[index < words.size() ? index : 0];
    out.insert(out.end(), w.begin(), w.end());
    column += int(w.size()) + 1;
    if (column > 70) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(rng() % 12 == 0 ? ',' : ' ');
    }
  }
  out.resize(INPUT_SIZE);
  return out;
}

std::vector<uint8_t> BinaryLike() {
  std::mt19937 rng(2);
  std::vector<uint8_t> out;
  uint32_t counter = 0;
  while (out.size() < INPUT_SIZE) {
    uint8_t record[32];
    counter += 1 + rng() % 3;
    memcpy(record, &counter, 4);
    const uint32_t small = rng() % 64;
    memcpy(record + 4, &small, 4);
    for (int i = 8; i < 16; i++) record[i] = uint8_t(rng() % 4 == 0 ? rng() : 0);
    memcpy(record + 16, "REC-HEAD", 8);
    for (int i = 24; i < 32; i++) record[i] = uint8_t(rng());
    out.insert(out.end(), record, record + 32);
  }
  out.resize(INPUT_SIZE);
  return out;
}

std::vector<uint8_t> Runs() {
  std::mt19937 rng(3);
  std::vector<uint8_t> out;
  while (out.size() < INPUT_SIZE) {
    const uint8_t b = uint8_t(rng());
    out.insert(out.end(), 200 + rng() % 2000, b);
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(rng()));
  }
  out.resize(INPUT_SIZE);
  return out;
}

struct Op {
  int Length;  // 0: literal
  int Dist;    // or the literal byte
};

// Greedy parse with one hash candidate per 3-byte prefix.
std::vector<Op> Parse(const std::vector<uint8_t>& in) {
  std::vector<Op> ops;
  std::vector<int> head(1 << 16, -1);
  const int n = int(in.size());
  int i = 0;
  while (i < n) {
    int bestLen = 0, bestDist = 0;
    if (i + 3 <= n) {
      const unsigned h = (unsigned(in[i]) * 506832829u ^ unsigned(in[i + 1]) * 2654435761u ^
                          unsigned(in[i + 2]) * 40503u) >>
                         16;
      const int cand = head[h & 0xFFFF];
      head[h & 0xFFFF] = i;
      if (cand >= 0 && i - cand <= LZ_WINDOW_SIZE - 1) {
        int len = 0;
        const int limit = std::min(255, n - i);  // + 3 stays within 258
        while (len < limit && in[cand + len] == in[i + len]) len++;
        const int dist = i - cand;
        const int bonus = (dist >= 0x2000) + (dist >= 0x40000);
        if (len >= 3 + bonus) {
          bestLen = len;
          bestDist = dist;
        }
      }
    }
    if (bestLen == 0) {
      ops.push_back({0, in[i]});
      i++;
    } else {
      ops.push_back({bestLen, bestDist});
      i += bestLen;
    }
  }
  return ops;
}

// Writes the ops with tables from their own symbol counts; the low-distance
// table is sent explicitly, the last distance as symbol 259.
std::vector<uint8_t> Encode(const std::vector<Op>& ops) {
  std::vector<uint32_t> mainCount(LZW_MAIN, 0), distCount(LZW_DIST, 0), lowCount(LZW_LOW, 0),
      repCount(LZW_REPLEN, 0);
  int last = 0;
  for (const Op& op : ops) {
    int slot, extra, bits;
    if (op.Length == 0) {
      mainCount[op.Dist]++;
    } else if (op.Dist == last) {
      mainCount[259]++;
      LengthSlot(op.Length - 2, &slot, &extra, &bits);
      repCount[slot]++;
    } else {
      const int bonus = (op.Dist >= 0x2000) + (op.Dist >= 0x40000);
      LengthSlot(op.Length - 3 - bonus, &slot, &extra, &bits);
      mainCount[271 + slot]++;
      DistanceSlot(op.Dist - 1, &slot, &extra, &bits);
      distCount[slot]++;
      if (slot > 9) lowCount[extra & 15]++;
      last = op.Dist;
    }
  }
  mainCount[256]++;
  std::vector<uint8_t> lengths;
  for (auto* counts : {&mainCount, &distCount, &lowCount, &repCount}) {
    const std::vector<uint8_t> part = HuffmanLengths(*counts, 15);
    lengths.insert(lengths.end(), part.begin(), part.end());
  }
  LzStreamWriter w;
  w.Tables(lengths, false, true);
  last = 0;
  for (const Op& op : ops) {
    if (op.Length == 0) {
      w.Literal(op.Dist);
    } else if (op.Dist == last) {
      w.Rep(0, op.Length);
    } else {
      w.Match(op.Length, op.Dist);
      last = op.Dist;
    }
  }
  w.EndEntry(false);
  return w.TakeEntry();
}

// A file named by VOK_LZ_BENCH_FILE (its first 16 MiB), for figures on
// real data.
std::vector<uint8_t> FromFile() {
  std::vector<uint8_t> out;
  const char* name = getenv("VOK_LZ_BENCH_FILE");
  FILE* f = name != nullptr ? fopen(name, "rb") : nullptr;
  if (f == nullptr) return out;
  out.resize(INPUT_SIZE);
  out.resize(fread(out.data(), 1, out.size(), f));
  fclose(f);
  return out;
}

struct Corpus {
  std::vector<uint8_t> Packed;
  int64_t Size = 0;
};

const Corpus& Get(int which) {
  static Corpus corpora[4];
  Corpus& c = corpora[which];
  if (c.Packed.empty()) {
    const std::vector<uint8_t> in = which == 0   ? TextLike()
                                    : which == 1 ? BinaryLike()
                                    : which == 2 ? Runs()
                                                 : FromFile();
    if (in.empty()) return c;
    c.Packed = Encode(Parse(in));
    c.Size = int64_t(in.size());
  }
  return c;
}

void DecodeCorpus(benchmark::State& state, int which, bool crc) {
  const Corpus& c = Get(which);
  if (c.Size == 0) {
    state.SkipWithError("no input (set VOK_LZ_BENCH_FILE)");
    return;
  }
  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Init();
  for (auto _ : state) {
    stream.Reset();
    stream.SetMemoryInput(c.Packed.data(), int64_t(c.Packed.size()));
    stream.NoOutput = true;
    stream.SkipUnpackedCrc = !crc;
    decoder.DestSize = c.Size;
    decoder.DecodeEntry(29, false);
    if (stream.UnpackedWritten != c.Size) state.SkipWithError("decoded size differs");
    benchmark::DoNotOptimize(stream.UnpackedCrc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * c.Size);
  state.counters["ratio"] = double(c.Packed.size()) / double(c.Size);
}

void BM_LzDecodeText(benchmark::State& state) {
  DecodeCorpus(state, 0, false);
}
void BM_LzDecodeBinary(benchmark::State& state) {
  DecodeCorpus(state, 1, false);
}
void BM_LzDecodeRuns(benchmark::State& state) {
  DecodeCorpus(state, 2, false);
}
void BM_LzDecodeTextWithCrc(benchmark::State& state) {
  DecodeCorpus(state, 0, true);
}
void BM_LzDecodeFile(benchmark::State& state) {
  DecodeCorpus(state, 3, false);
}

BENCHMARK(BM_LzDecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeTextWithCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
