// Deterministic inputs shared by the LZ benchmarks: text-like data (words
// drawn from a skewed vocabulary, short lines) and binary-like data
// (fixed-size records of counters, small deltas and noise). The same seeds
// give the same bytes on every run, so figures from different runs compare.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace benchinputs {

using NamedInput = std::pair<std::string, std::vector<uint8_t>>;

// A whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadWhole(const std::string& name) {
  std::vector<uint8_t> data;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

// The files named by the colon-separated list in environment variable `var`,
// read whole, in order; none when it is unset or empty.
inline std::vector<NamedInput> FilesNamedBy(const char* var) {
  std::vector<NamedInput> inputs;
  const char* files = getenv(var);
  if (!files || !*files) return inputs;
  const std::string list(files);
  size_t at = 0;
  while (at <= list.size()) {
    size_t colon = list.find(':', at);
    if (colon == std::string::npos) colon = list.size();
    const std::string name = list.substr(at, colon - at);
    if (!name.empty()) inputs.push_back({name, ReadWhole(name)});
    at = colon + 1;
  }
  return inputs;
}

inline std::vector<uint8_t> TextLike(size_t size) {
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
  while (out.size() < size) {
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
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> BinaryLike(size_t size) {
  std::mt19937 rng(2);
  std::vector<uint8_t> out;
  uint32_t counter = 0;
  while (out.size() < size) {
    uint8_t record[32];
    counter += uint32_t(1 + rng() % 3);
    memcpy(record, &counter, 4);
    const uint32_t small = rng() % 64;
    memcpy(record + 4, &small, 4);
    for (int i = 8; i < 16; i++) record[i] = uint8_t(rng() % 4 == 0 ? rng() : 0);
    memcpy(record + 16, "REC-HEAD", 8);
    for (int i = 24; i < 32; i++) record[i] = uint8_t(rng());
    out.insert(out.end(), record, record + 32);
  }
  out.resize(size);
  return out;
}

}  // namespace benchinputs
