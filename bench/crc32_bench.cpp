// CRC-32 throughput: the table engine (slicing by 16), the carry-less
// folding engine and the run-time choice behind Crc32Update, beside zlib's
// crc32 when zlib is installed. Sizes: a block header, a filter program, a
// window flush.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/crc32.h"

#if VOK_HAVE_ZLIB
#include <zlib.h>
#endif

// Fills the buffer from a linear congruential generator with a fixed seed, so every engine and
// every run checksums the same bytes. The top byte of each state is taken because the low bits of
// such a generator modulo 2^32 repeat after very short periods; the lowest one merely alternates.
static std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  return v;
}

template <Crc32Engine E>
static void BM_Crc32Engine(benchmark::State& state) {
  Crc32Init();
  if (!Crc32EngineAvailable(E)) {
    state.SkipWithError("processor lacks the engine");
    return;
  }
  const auto data = Data(size_t(state.range(0)));
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = E == CRC32_ENGINE_CLMUL256 ? Crc32UpdateClmul256(crc, data.data(), data.size())
          : E == CRC32_ENGINE_CLMUL  ? Crc32UpdateClmul(crc, data.data(), data.size())
                                     : Crc32UpdateTable(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK_TEMPLATE(BM_Crc32Engine, CRC32_ENGINE_TABLE)->Arg(32)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Crc32Engine, CRC32_ENGINE_CLMUL)->Arg(32)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Crc32Engine, CRC32_ENGINE_CLMUL256)->Arg(32)->Arg(4096)->Arg(1 << 20);

static void BM_Crc32Update(benchmark::State& state) {
  Crc32Init();
  const auto data = Data(size_t(state.range(0)));
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = Crc32Update(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Update)->Arg(32)->Arg(4096)->Arg(1 << 20);

#if VOK_HAVE_ZLIB
static void BM_ZlibCrc32(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  // With a null buffer zlib returns its initial value, 0. It inverts the register internally, so
  // this chain starts from 0, not from all ones.
  uLong crc = crc32(0, nullptr, 0);
  for (auto _ : state) {
    crc = crc32(crc, data.data(), uInt(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Arg(32)->Arg(4096)->Arg(1 << 20);
#endif

BENCHMARK_MAIN();
