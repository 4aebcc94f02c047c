// Test data made from a seed, the same on every run and every machine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

namespace voktest {

// `n` bytes of a Mersenne twister seeded with `seed`, each taken modulo
// `alphabet` (256: the whole byte).
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng() % unsigned(alphabet));
  return v;
}

// Text-like bytes: `n` bytes of words drawn from `vocabulary` by a Mersenne
// twister seeded with `seed`. With `numberOdds` above 0, one word in
// `numberOdds` (a draw after each word decides) is followed by a decimal
// number below `numberLimit`. Each test keeps its own vocabulary, as the
// matches and contexts it checks come from it.
template <size_t N>
std::vector<uint8_t> Words(size_t n, uint32_t seed, const char* const (&vocabulary)[N],
                           unsigned numberOdds = 0, unsigned numberLimit = 0) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < n) {
    out += vocabulary[rng() % N];
    if (numberOdds != 0 && rng() % numberOdds == 0) out += std::to_string(rng() % numberLimit);
  }
  return std::vector<uint8_t>(out.begin(), out.begin() + std::string::difference_type(n));
}

// The same from the classic C library LCG (each word by bits 16 and up of
// the next state), for the tests written on it.
template <size_t N>
std::vector<uint8_t> LcgWords(size_t n, uint32_t seed, const char* const (&vocabulary)[N]) {
  std::string out;
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1103515245 + 12345;
    out += vocabulary[(x >> 16) % N];
  }
  return std::vector<uint8_t>(out.begin(), out.begin() + std::string::difference_type(n));
}

// Either as a string, for the tests that write files.
inline std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace voktest
