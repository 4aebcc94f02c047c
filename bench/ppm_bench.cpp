// PPM throughput: encoding with the packer's PpmEncoder and decoding through
// the module's LzDecoder (window, flushes and all), at orders 4, 6 and 16 (and
// decoding at 8, the orders bench/ppm_pace.sh times) with 64 MB of model
// memory, on text. Counters give the packed size beside the
// outputs of `bzip2 -9` and `xz -9` on the same bytes; the Bzip2Decode and
// XzDecode rows time those tools' decoders on them (whole processes).
//
// Text: the first VOK_PPM_BENCH_MB (default 8) MB of VOK_PPM_BENCH_TEXT or of
// build/corpus/text.bin (scripts/bench_corpus.sh, run from the repository),
// or of the C headers under /usr/include when neither is there.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/ppm_encoder.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path, size_t limit) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while (out.size() < limit && (n = fread(buf, 1, sizeof buf, f)) > 0) {
    out.insert(out.end(), buf, buf + std::min(n, limit - out.size()));
  }
  fclose(f);
  return out;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Corpus {
  std::vector<uint8_t> Text;
  std::string Path;  // the text as a file, for the external tools
  double Xz9 = 0, Bzip29 = 0;

  Corpus() {
    const char* mb = getenv("VOK_PPM_BENCH_MB");
    const size_t limit = size_t(mb ? atoi(mb) : 8) << 20;
    const char* corpus = getenv("VOK_PPM_BENCH_TEXT");
    Text = ReadFile(corpus ? corpus : "build/corpus/text.bin", limit);
    Path = "/tmp/vok_ppm_bench_text.bin";
    if (Text.size() < limit) {
      Shell(
          "find /usr/include -name '*.h' -type f | LC_ALL=C sort | xargs cat 2>/dev/null | head "
          "-c " +
          std::to_string(limit) + " > " + Path);
      Text = ReadFile(Path, limit);
    } else {
      FILE* f = fopen(Path.c_str(), "wb");
      if (f) {
        fwrite(Text.data(), 1, Text.size(), f);
        fclose(f);
      }
    }
    Xz9 = atof(Shell("xz -9 -c " + Path + " 2>/dev/null | wc -c").c_str());
    Bzip29 = atof(Shell("bzip2 -9 -c " + Path + " 2>/dev/null | wc -c").c_str());
    Shell("xz -9 -c " + Path + " > " + Path + ".xz; bzip2 -9 -c " + Path + " > " + Path + ".bz2");
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

PpmEncodeOptions Options(int order) {
  PpmEncodeOptions options;
  options.Order = order;
  options.Megabytes = 64;
  return options;
}

void SizeCounters(benchmark::State& state, size_t packed) {
  const Corpus& c = TheCorpus();
  state.counters["packed"] = double(packed);
  state.counters["ratio"] = double(packed) / double(c.Text.size());
  state.counters["xz-9"] = c.Xz9;
  state.counters["bzip2-9"] = c.Bzip29;
}

void PpmEncode(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  std::vector<uint8_t> packed;
  for (auto _ : state) {
    packed = PpmPackEntry(c.Text.data(), c.Text.size(), Options(int(state.range(0))));
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.Text.size()));
  SizeCounters(state, packed.size());
}

void PpmDecode(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  const std::vector<uint8_t> packed =
      PpmPackEntry(c.Text.data(), c.Text.size(), Options(int(state.range(0))));
  std::vector<uint8_t> out(c.Text.size() + 1);
  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Init();
  for (auto _ : state) {
    stream.Reset();
    stream.SetMemoryInput(packed.data(), int64_t(packed.size()));
    stream.SetMemoryOutput(out.data(), uint32_t(c.Text.size()));
    decoder.DestSize = int64_t(c.Text.size());
    decoder.DecodeEntry(29, false);
  }
  if (!std::equal(c.Text.begin(), c.Text.end(), out.begin()))
    state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.Text.size()));
  SizeCounters(state, packed.size());
  state.counters["restarts"] = decoder.Ppm.RestartCount;
}

void ToolDecode(benchmark::State& state, const char* tool, const char* suffix) {
  const Corpus& c = TheCorpus();
  const std::string command = std::string(tool) + " -dc " + c.Path + suffix + " > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("tool failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.Text.size()));
}

void Bzip2Decode(benchmark::State& state) {
  ToolDecode(state, "bzip2", ".bz2");
}
void XzDecode(benchmark::State& state) {
  ToolDecode(state, "xz", ".xz");
}

}  // namespace

BENCHMARK(PpmDecode)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PpmEncode)->Arg(4)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XzDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
