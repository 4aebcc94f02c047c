// Test data made from a seed, the same on every run and every machine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <random>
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

}  // namespace voktest
