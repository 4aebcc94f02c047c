// A straightforward SHA-1 written separately from the module's, for
// differential tests: an 80-word schedule array per block, and the byte-wise
// feeding rule with the in-place block overwrite modelled literally (each
// schedule word written over the block as it is computed), padding fed one
// byte at a time through the same feed. Slow and obvious on purpose.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace ref {

inline uint32_t Rol(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

inline uint32_t GetWord(const uint8_t* block, int index) {
  uint32_t v;
  memcpy(&v, block + 4 * index, 4);  // the machine's (little-endian) order
  return v;
}

inline void PutWord(uint8_t* block, int index, uint32_t v) {
  memcpy(block + 4 * index, &v, 4);
}

struct Sha1 {
  uint32_t H[5];
  uint32_t Low, High;
  uint8_t Buf[64];

  void Begin() {
    H[0] = 0x67452301u;
    H[1] = 0xEFCDAB89u;
    H[2] = 0x98BADCFEu;
    H[3] = 0x10325476u;
    H[4] = 0xC3D2E1F0u;
    Low = High = 0;
  }

  // The block is the 16-word window: big-endian words rewritten in machine
  // order, then every schedule word written over word t mod 16.
  void Compress(uint8_t* block) {
    for (int i = 0; i < 16; i++) {
      const uint8_t* p = block + 4 * i;
      PutWord(block, i, uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
    uint32_t W[80];
    for (int t = 0; t < 16; t++) W[t] = GetWord(block, t);
    for (int t = 16; t < 80; t++) {
      W[t] = Rol(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
      PutWord(block, t % 16, W[t]);
    }
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    for (int t = 0; t < 80; t++) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t temp = Rol(a, 5) + f + e + k + W[t];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = temp;
    }
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
  }

  void Feed(uint8_t* data, uint32_t n) {
    uint32_t j = (Low >> 3) & 63;
    uint64_t bits = (uint64_t(High) << 32 | Low) + uint64_t(n) * 8;
    Low = uint32_t(bits);
    High = uint32_t(bits >> 32);
    uint64_t i = 0;
    if (uint64_t(j) + n >= 64) {
      for (uint32_t k = 0; k < 64 - j; k++) Buf[j + k] = data[k];
      Compress(Buf);
      for (i = 64 - j; i + 63 < n; i += 64) Compress(data + i);
      j = 0;
    }
    for (; i < n; i++) Buf[j++] = data[i];
  }

  void Finish(uint32_t out[5]) {
    uint8_t length[8];
    for (int k = 0; k < 4; k++) {
      length[k] = uint8_t(High >> (24 - 8 * k));
      length[4 + k] = uint8_t(Low >> (24 - 8 * k));
    }
    uint8_t pad = 0x80;
    Feed(&pad, 1);
    while (((Low >> 3) & 63) != 56) {
      uint8_t zero = 0;
      Feed(&zero, 1);
    }
    Feed(length, 8);
    for (int k = 0; k < 5; k++) out[k] = H[k];
  }
};

// The standard digest bytes: the five words, each big-endian.
inline std::string DigestHex(const uint32_t words[5]) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int k = 0; k < 5; k++)
    for (int b = 3; b >= 0; b--) {
      const uint8_t v = uint8_t(words[k] >> (8 * b));
      s += hex[v >> 4];
      s += hex[v & 15];
    }
  return s;
}

// The hashing of the key derivation over an already encoded buffer R.
inline void DeriveKeyFromEncoded(std::vector<uint8_t> r, uint8_t key[16], uint8_t vector[16]) {
  Sha1 sha;
  sha.Begin();
  for (uint32_t i = 0; i < 0x40000; i++) {
    sha.Feed(r.data(), uint32_t(r.size()));
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.Feed(counter, 3);
    if (i % 0x4000 == 0) {
      Sha1 copy = sha;
      uint32_t words[5];
      copy.Finish(words);
      vector[i / 0x4000] = uint8_t(words[4]);
    }
  }
  uint32_t words[5];
  sha.Finish(words);
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++) key[4 * k + b] = uint8_t(words[k] >> (8 * b));
}

// The key derivation as the format defines it, step by step: the first 127
// characters as sign-widened 16-bit units, low byte first, then the salt.
inline void DeriveKey(const std::string& password, const uint8_t* salt, uint8_t key[16],
                      uint8_t vector[16]) {
  const size_t n = password.size() < 127 ? password.size() : 127;
  std::vector<uint8_t> r;
  for (size_t i = 0; i < n; i++) {
    const int8_t signedByte = int8_t(uint8_t(password[i]));
    const uint16_t widened = uint16_t(int16_t(signedByte));
    r.push_back(uint8_t(widened & 0xFF));
    r.push_back(uint8_t(widened >> 8));
  }
  if (salt != nullptr) r.insert(r.end(), salt, salt + 8);
  DeriveKeyFromEncoded(r, key, vector);
}

}  // namespace ref
