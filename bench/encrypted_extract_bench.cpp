// Extraction throughput of an encrypted LZ entry beside the same entry
// unencrypted, in MB/s of output.
//
// One 16 MiB text-like entry is packed once by the packer's LzEncoder
// (level 3) and, for the encrypted case, encrypted by the packer's
// DataEncryptor under a salted key. Each iteration then does what a test
// run (-t) does per entry: PackedStream reads the packed bytes from memory,
// decrypts them when the entry is encrypted, the LZ decoder decodes them and
// the CRC-32 of the output is computed. The key comes from the key cache
// (as for every entry but the first of a run with one salt); the
// "WithDerivation" case empties the cache first, so each iteration also pays
// for one key derivation, the cost of an entry with a salt of its own.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "crypto/key_cache.h"
#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/entry_encryption.h"
#include "pack/lz_encoder.h"

namespace {

const size_t INPUT_SIZE = 16 << 20;
const char* const PASSWORD = "benchmark password";
const uint8_t SALT[8] = {0x51, 0xA7, 0x00, 0x3C, 0xE2, 0x19, 0x84, 0x6B};

struct Entry {
  std::vector<uint8_t> Plain;      // packed, not encrypted
  std::vector<uint8_t> Encrypted;  // the same, encrypted and padded
  int64_t Size = 0;
};

const Entry& GetEntry() {
  static Entry e;
  if (e.Size != 0) return e;
  const std::vector<uint8_t> in = benchinputs::TextLike(INPUT_SIZE);
  LzEncoder encoder(3);
  encoder.BeginEntry(false, &e.Plain);
  encoder.Encode(in.data(), in.size());
  encoder.Finish();
  pack::DataEncryptor encryptor;
  encryptor.Begin(PASSWORD, SALT);
  encryptor.Add(e.Plain.data(), e.Plain.size(), e.Encrypted);
  encryptor.Finish(e.Encrypted);
  e.Size = int64_t(in.size());
  return e;
}

void Extract(benchmark::State& state, bool encrypted, bool derive) {
  const Entry& e = GetEntry();
  const std::vector<uint8_t>& packed = encrypted ? e.Encrypted : e.Plain;
  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Init();
  uint32_t first = 0;
  for (auto _ : state) {
    if (derive) KeyCacheWipe();
    stream.Reset();
    stream.SetMemoryInput(packed.data(), int64_t(packed.size()));
    stream.SetDecryption(encrypted ? 29 : 0, encrypted ? PASSWORD : "", SALT);
    stream.NoOutput = true;
    decoder.DestSize = e.Size;
    decoder.DecodeEntry(29, false);
    if (stream.UnpackedWritten != e.Size) state.SkipWithError("decoded size differs");
    if (first == 0) first = stream.UnpackedCrc;
    if (stream.UnpackedCrc != first) state.SkipWithError("CRC differs between runs");
    benchmark::DoNotOptimize(stream.UnpackedCrc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * e.Size);
  state.counters["packed_MB"] = double(packed.size()) / 1e6;
}

void BM_ExtractLzPlain(benchmark::State& state) {
  Extract(state, false, false);
}
void BM_ExtractLzEncrypted(benchmark::State& state) {
  Extract(state, true, false);
}
void BM_ExtractLzEncryptedWithDerivation(benchmark::State& state) {
  Extract(state, true, true);
}

BENCHMARK(BM_ExtractLzPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractLzEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractLzEncryptedWithDerivation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
