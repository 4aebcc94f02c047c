// Sha1: the SHA-1 hash of FIPS 180-1 with the interface the key derivation
// needs.
//
// The hash value is the standard one, but it is delivered as the five state
// words H0..H4, not as a byte string. And whole 64-byte blocks of the data
// passed to Feed are compressed where they lie: the compression uses the
// block as its 16-word message-schedule window and leaves W[64]..W[79] in it
// as little-endian words. The key derivation feeds one buffer over and over
// and hashes whatever the buffer holds by then, so keys of long passwords
// depend on this overwrite; it is part of the format, not an accident.
//
// Two compression engines give identical results, state and overwrite alike:
// the scalar one and one using the processor's SHA instructions, picked at
// run time when available. Both are always built and tested.
//
// The object is a plain value: copying it to finish an intermediate digest
// while the original goes on is allowed.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Sha1 {
 public:
  // State = the FIPS 180-1 initial values, bit count = 0.
  void Begin();
  // Adds `length` bytes. Whole blocks of `data` beyond the one that
  // completes the buffer are compressed in place and overwritten.
  void Feed(uint8_t* data, uint32_t length);
  // Pads, stores H0..H4 into `words`, then zeroes state, count, buffer and
  // the padding scratch. Caller memory other than `words` is not touched.
  void Finish(uint32_t words[5]);
  // One compression step on the 64 bytes at `block`, which it overwrites.
  void Compress(uint8_t block[64]);

  uint32_t State[5];
  uint32_t Count[2];  // bits fed so far, low word first
  uint8_t Buffer[64];
};

enum Sha1Engine { SHA1_ENGINE_SCALAR, SHA1_ENGINE_NATIVE };

bool Sha1EngineAvailable(Sha1Engine engine);
// Makes Sha1::Compress use `engine` (tests, benchmarks). False, and no
// change, when the processor lacks it.
bool Sha1UseEngine(Sha1Engine engine);
Sha1Engine Sha1ActiveEngine();

// Compresses `blocks` consecutive 64-byte blocks at `data` into `state`
// with the active engine, without the overwrite: the data stays as it is.
// The state is the same as that of Compress block by block.
void Sha1CompressBlocks(uint32_t state[5], const uint8_t* data, size_t blocks);

// The engines themselves; the native ones require their availability.
void Sha1CompressScalar(uint32_t state[5], uint8_t block[64]);
void Sha1CompressNative(uint32_t state[5], uint8_t block[64]);
void Sha1BlocksScalar(uint32_t state[5], const uint8_t* data, size_t blocks);
void Sha1BlocksNative(uint32_t state[5], const uint8_t* data, size_t blocks);
