// The two inner steps of LZ decoding, each on its own.
//
// BM_HuffmanDecode: symbols per second through HuffmanTable::DecodePeek, fed
// by a 64-bit bit buffer the way the decoder's symbol loop feeds it. The code
// is built by the packer's BuildLimitedLengths from symbol counts; the
// stream is one million symbols drawn from those counts and written with the
// canonical codes, so short and long codes turn up as often as the counts
// say. Argument 0: the byte frequencies of text-like data (literals only, the
// lookup nearly always resolves); 1: a Zipf law over the 299 main-table
// symbols, whose rare symbols need codes longer than the lookup. The decoded
// symbols are checked against the drawn ones before timing.
//
// BM_MatchCopy: bytes per second of LzDecoder::CopyMatch on the decoder's own
// 4 MiB window, over a fixed list of (length, distance) pairs that runs
// through the window several times, so the copies that wrap at its end are
// in the mix. Argument 0: a text-like mix (lengths 2 to 40, distances up to
// 64 KiB); 1: overlapping copies (distances 1 to 7, which repeat a pattern);
// 2: long copies (length 258 from 1 to 4 MiB back).
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "bench/bench_inputs.h"
#include "decode/huffman_table.h"
#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/bit_output.h"
#include "pack/huffman_builder.h"
#include "platform/byte_order.h"

namespace {

const int SYMBOL_COUNT = 1 << 20;

struct CodedSymbols {
  HuffmanTable Table;
  std::vector<uint16_t> Symbols;
  std::vector<uint8_t> Bits;  // the coded stream and 16 zero bytes behind it
};

CodedSymbols MakeCoded(int which) {
  std::vector<uint32_t> counts(LZ_MAIN_SYMBOLS, 0);
  if (which == 0) {
    for (uint8_t b : benchinputs::TextLike(1 << 20)) counts[b]++;
  } else {
    for (int s = 0; s < LZ_MAIN_SYMBOLS; s++) counts[size_t(s)] = uint32_t(1000000 / (s + 1));
  }
  uint8_t lengths[LZ_MAIN_SYMBOLS];
  BuildLimitedLengths(counts.data(), LZ_MAIN_SYMBOLS, HUFF_MAX_LENGTH, lengths);
  uint16_t codes[LZ_MAIN_SYMBOLS];
  BuildCanonicalCodes(lengths, LZ_MAIN_SYMBOLS, codes);

  CodedSymbols c;
  c.Table.Build(lengths, LZ_MAIN_SYMBOLS);
  std::vector<uint32_t> weights(counts.begin(), counts.end());
  std::discrete_distribution<int> draw(weights.begin(), weights.end());
  std::mt19937 rng(7);
  BitOutput out(&c.Bits);
  for (int i = 0; i < SYMBOL_COUNT; i++) {
    const int s = draw(rng);
    c.Symbols.push_back(uint16_t(s));
    out.Put(codes[s], lengths[s]);
  }
  out.AlignToByte();
  c.Bits.insert(c.Bits.end(), 16, 0);
  return c;
}

// Decodes `count` symbols; a sum of them when `out` is null.
uint64_t DecodeAll(const CodedSymbols& c, uint16_t* out) {
  const uint8_t* bits = c.Bits.data();
  size_t bytePos = 0;
  int bitPos = 0;
  uint64_t sum = 0;
  for (int i = 0; i < SYMBOL_COUNT; i++) {
    const uint64_t v = LoadBE64(bits + bytePos) << bitPos;
    int length;
    const int symbol = c.Table.DecodePeek(unsigned(v >> 48), &length);
    bitPos += length;
    bytePos += size_t(bitPos >> 3);
    bitPos &= 7;
    if (out != nullptr) out[i] = uint16_t(symbol);
    sum += unsigned(symbol);
  }
  return sum;
}

void BM_HuffmanDecode(benchmark::State& state) {
  const CodedSymbols c = MakeCoded(int(state.range(0)));
  std::vector<uint16_t> decoded(SYMBOL_COUNT);
  DecodeAll(c, decoded.data());
  if (decoded != c.Symbols) {
    state.SkipWithError("decoded symbols differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAll(c, nullptr));
  state.SetItemsProcessed(int64_t(state.iterations()) * SYMBOL_COUNT);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.Bits.size() - 16));
  state.SetLabel(state.range(0) == 0 ? "text literals" : "zipf 299");
}
BENCHMARK(BM_HuffmanDecode)->Arg(0)->Arg(1);

struct Copy {
  int Length;
  int Dist;
};

std::vector<Copy> MakeCopies(int which) {
  std::mt19937 rng(5);
  std::vector<Copy> copies;
  int64_t total = 0;
  while (total < 3 * int64_t(LZ_WINDOW_SIZE)) {
    Copy c;
    if (which == 0) {
      const double u = double(rng()) / double(rng.max());
      c.Length = 2 + int(38 * u * u);
      c.Dist = 1 + int(rng() % (u < 0.5 ? 4096 : 65536));
    } else if (which == 1) {
      c.Length = 3 + int(rng() % 256);
      c.Dist = 1 + int(rng() % 7);
    } else {
      c.Length = 258;
      c.Dist = 1 + int(rng() % (LZ_WINDOW_SIZE - 1));
    }
    copies.push_back(c);
    total += c.Length;
  }
  return copies;
}

void BM_MatchCopy(benchmark::State& state) {
  const std::vector<Copy> copies = MakeCopies(int(state.range(0)));
  int64_t bytes = 0;
  for (const Copy& c : copies) bytes += c.Length;
  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Init();
  for (int i = 0; i < LZ_WINDOW_SIZE; i++) decoder.Window[i] = uint8_t(i * 7 + (i >> 9));
  for (auto _ : state) {
    for (const Copy& c : copies) decoder.CopyMatch(c.Length, c.Dist);
    benchmark::DoNotOptimize(decoder.Window[decoder.DecodePos]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.SetLabel(state.range(0) == 0 ? "text-like" : state.range(0) == 1 ? "overlap" : "long");
}
BENCHMARK(BM_MatchCopy)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
