// Packed sizes by level on inputs that have made a level lose: a higher level
// must not pack more than 1% larger than a lower one, and no level more than
// 1% larger than gzip -9 on the same bytes (gzip is run on the data).
//
// The first row is the fault this guards: text followed by a long run of
// decimal numbers once packed 3.7 times larger at -m2 and -m3 than at -m1,
// because the parse locked itself onto literals (missing match codes in the
// tables priced every match out, and the skip heuristic stopped searching).
// The number rows guard a second fault, of the shortest-path levels (4 and
// 5): a run of decimal numbers is cheapest as one literal and one repeat of
// the last match (symbol 258) per line, copying the line 10^k lines back,
// where the literal is the digit in which the two lines differ and stays
// the same for 10^k lines, so that a block of far copies has one or two
// distinct literals. Priced symbol by symbol, the far copy gains nothing
// over a near one, and the finder offers the nearest line of each length
// first; the shortest path stayed with copies from 10 lines back (ten
// distinct literals) and packed "numbers" 43% larger than level 2,
// "numbers_long" 19%, "random_then_numbers" 12% and the licence row 2%
// larger than level 3. Those levels now keep, piece by piece, the
// smaller of their own path and the lazy way over the same matches.
// Every packed stream is decoded again by the module's decoder.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/lz_encoder.h"

namespace {

std::vector<uint8_t> ReadFileBytes(const char* path) {
  std::vector<uint8_t> v;
  FILE* f = fopen(path, "rb");
  if (!f) return v;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

// A text of the size and kind of a licence: the GPL-3 of the machine when
// present, otherwise generated sentences.
std::vector<uint8_t> LicenceText() {
  std::vector<uint8_t> v = ReadFileBytes("/usr/share/common-licenses/GPL-3");
  if (!v.empty()) return v;
  std::mt19937 rng(3);
  static const char* const words[] = {"the ",    "program ", "license ", "you ",     "may ",
                                      "copy ",   "convey ",  "work ",    "source ",  "code, ",
                                      "terms. ", "\n",       "any ",     "covered ", "rights "};
  while (v.size() < 35000) {
    const char* w = words[rng() % 15];
    v.insert(v.end(), w, w + strlen(w));
  }
  return v;
}

void AppendNumbers(std::vector<uint8_t>& v, int from, int to) {
  char line[16];
  for (int i = from; i <= to; i++) {
    const int n = snprintf(line, sizeof line, "%d\n", i);
    v.insert(v.end(), line, line + n);
  }
}

void AppendRandom(std::vector<uint8_t>& v, size_t n, std::mt19937& rng) {
  for (size_t i = 0; i < n; i++) v.push_back(uint8_t(rng()));
}

struct SizeCase {
  const char* Name;
  std::vector<uint8_t> (*Make)();
};

// How much larger than a lower level a level may pack, in percent.
const size_t kSlackPercent = 1;

const SizeCase kCases[] = {
    {"licence_x12_then_numbers",
     [] {
       const std::vector<uint8_t> text = LicenceText();
       std::vector<uint8_t> v;
       for (int i = 0; i < 12; i++) v.insert(v.end(), text.begin(), text.end());
       AppendNumbers(v, 1, 300000);
       return v;
     }},
    {"random_then_numbers",
     [] {
       std::mt19937 rng(7);
       std::vector<uint8_t> v;
       AppendRandom(v, 100000, rng);
       AppendNumbers(v, 1000000, 1300000);
       return v;
     }},
    {"numbers",
     [] {
       std::vector<uint8_t> v;
       AppendNumbers(v, 1000000, 1300000);
       return v;
     }},
    // A longer run: the lazy levels must beat -m1 here.
    {"numbers_long",
     [] {
       std::vector<uint8_t> v;
       AppendNumbers(v, 1000000, 2000000);
       return v;
     }},
    {"text_binary_text",
     [] {
       const std::vector<uint8_t> text = LicenceText();
       std::mt19937 rng(11);
       std::vector<uint8_t> v(text.begin(), text.begin() + 20000);
       AppendRandom(v, 300000, rng);
       v.insert(v.end(), text.begin(), text.begin() + 20000);
       AppendRandom(v, 100000, rng);
       v.insert(v.end(), text.begin(), text.end());
       return v;
     }},
    {"repeated_short_lines",
     [] {
       static const char* const lines[] = {"ok\n", "INFO: served\n", "retry\n", "GET / 200\n",
                                           "ok\n", "done\n",         "retry\n"};
       std::vector<uint8_t> v;
       for (int i = 0; i < 150000; i++) {
         const char* l = lines[(i + i / 5) % 7];
         v.insert(v.end(), l, l + strlen(l));
       }
       return v;
     }},
    {"zeros", [] { return std::vector<uint8_t>(2000000); }},
    {"random",
     [] {
       std::mt19937 rng(13);
       std::vector<uint8_t> v;
       AppendRandom(v, 500000, rng);
       return v;
     }},
};

size_t PackedSize(int level, const std::vector<uint8_t>& data) {
  LzEncoder enc(level);
  std::vector<uint8_t> out;
  enc.BeginEntry(false, &out);
  enc.Encode(data.data(), data.size());
  enc.Finish();

  PackedStream stream;
  LzDecoder lz(&stream);
  lz.Init();
  stream.SetMemoryInput(out.data(), int64_t(out.size()));
  std::vector<uint8_t> back(data.size() + 1);
  stream.SetMemoryOutput(back.data(), uint32_t(data.size()));
  lz.DestSize = int64_t(data.size());
  lz.DecodeEntry(29, false);
  back.resize(size_t(stream.MemoryOut - back.data()));
  EXPECT_TRUE(back == data) << "level " << level << " does not decode back";
  return out.size();
}

size_t GzipSize(const std::vector<uint8_t>& data) {
  char path[] = "/tmp/vok_gzip_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, data.data(), data.size()) == ssize_t(data.size());
  close(fd);
  size_t size = 0;
  if (written) {
    const std::string cmd = std::string("gzip -9c < ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) size += n;
      if (pclose(p) != 0) size = 0;
    }
  }
  unlink(path);
  return size;
}

class LzLevelSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(LzLevelSizes, NoLevelLosesToALowerOneOrToGzip) {
  const std::vector<uint8_t> data = GetParam().Make();
  const size_t gzip = GzipSize(data);
  ASSERT_GT(gzip, 0u) << "gzip -9 did not run";
  size_t sizes[LZ_LEVEL_MAX + 1] = {};
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    sizes[level] = PackedSize(level, data);
    EXPECT_LE(sizes[level] * 100, gzip * 101) << "-m" << level << " against gzip -9 " << gzip;
    for (int lower = LZ_LEVEL_MIN; lower < level; lower++)
      EXPECT_LE(sizes[level] * 100, sizes[lower] * (100 + kSlackPercent))
          << "-m" << level << " " << sizes[level] << " against -m" << lower << " " << sizes[lower];
  }
}

INSTANTIATE_TEST_SUITE_P(Adversarial, LzLevelSizes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SizeCase>& instance) {
                           return std::string(instance.param.Name);
                         });

}  // namespace
