// Key derivation and the key cache.
//
// The password enters the hash as 16-bit units: each byte taken as a signed
// 8-bit value and widened (0x41 -> 0x0041, 0xE9 -> 0xFFE9), stored low byte
// first; the salt's 8 bytes follow. That buffer R (at most 127 * 2 + 8 = 262
// bytes) and the 3-byte little-endian iteration number are fed 262,144 times
// into one running SHA-1. Sha1::Feed compresses whole blocks of R where they
// lie and overwrites them, and R is not restored between iterations: from a
// length of 66 bytes on, later iterations hash R as altered by earlier ones.
// Keys of archives made with long passwords depend on exactly this, so R is
// fed through Sha1::Feed as it is, never copied first.
//
// At every 16,384th iteration a copy of the running state is finished and
// the low byte of its fifth word becomes the next vector byte. The key is the
// first four words of the final state, each written low byte first.
//
// Up to 64 bytes of R no whole block of R ever lies in one feed, so nothing
// is overwritten and the derivation is a plain SHA-1 of R, counter, R,
// counter, ... (with the intermediate digests). That is almost every
// password (28 characters with a salt, 32 without), and it runs as such: 64
// iterations of R and counter are laid out once, fill whole blocks exactly,
// and only the counter bytes change from one run of 64 to the next. The
// blocks are compressed where they lie, with the state kept between blocks,
// and no per-iteration call remains. Longer R goes through Sha1::Feed.
#include "crypto/key_cache.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "crypto/sha1.h"
#include "crypto/wipe_memory.h"

namespace {

struct KeyCacheTable {
  KeyCacheSlot Slots[KEY_CACHE_SLOTS];
  int NextSlot;
};

// Zero-initialised: every slot's password starts empty.
KeyCacheTable Cache;
uint64_t Derivations = 0;

struct TrackedRegion {
  std::atomic<void*> Data;
  std::atomic<size_t> Size;
};
TrackedRegion Tracked[KEY_TRACK_SLOTS];

bool WipeRegistered = false;

void WipeAtExit() {
  KeyCacheWipe();
}

bool SaltsMatch(const KeyCacheSlot& slot, const uint8_t* salt) {
  if (salt == nullptr) return !slot.HasSalt;
  return slot.HasSalt && memcmp(slot.Salt, salt, KEY_SALT_SIZE) == 0;
}

// R, counter, R, counter, ... for 64 iterations fill 64 * (length + 3)
// bytes, which is length + 3 whole blocks whatever the length.
const uint32_t RUN_ITERATIONS = 64;
const uint32_t SHORT_FEED_MAX = 64;

void SetByteCount(Sha1* sha, uint64_t bytes) {
  sha->Count[0] = uint32_t(bytes << 3);
  sha->Count[1] = uint32_t(bytes >> 29);
}

void DeriveShort(const uint8_t* raw, uint32_t length, uint8_t key[16], uint8_t vector[16]) {
  const uint32_t unit = length + 3;
  alignas(16) uint8_t run[RUN_ITERATIONS * (SHORT_FEED_MAX + 3)];
  for (uint32_t k = 0; k < RUN_ITERATIONS; k++) memcpy(run + k * unit, raw, length);
  Sha1 sha;
  sha.Begin();
  uint32_t words[5];
  // The iterations from `base` on: counter bytes in place, then the blocks.
  // base is a multiple of 64, so the two upper counter bytes are the same
  // for the whole run and change only every fourth run.
  for (uint32_t base = 0; base < KEY_ITERATIONS; base += RUN_ITERATIONS) {
    const bool upperChange = base % 256 == 0;
    for (uint32_t k = 0; k < RUN_ITERATIONS; k++) {
      uint8_t* counter = run + k * unit + length;
      counter[0] = uint8_t(base + k);
      if (upperChange) {
        counter[1] = uint8_t(base >> 8);
        counter[2] = uint8_t(base >> 16);
      }
    }
    uint32_t done = 0;
    if (base % KEY_VECTOR_STEP == 0) {
      // Iteration `base` is the first of the run: its digest covers the
      // whole blocks before its end and its tail.
      done = unit / 64;
      Sha1CompressBlocks(sha.State, run, done);
      Sha1 copy = sha;
      SetByteCount(&copy, uint64_t(base + 1) * unit);
      memcpy(copy.Buffer, run + 64 * done, unit % 64);
      copy.Finish(words);
      vector[base / KEY_VECTOR_STEP] = uint8_t(words[4]);
    }
    Sha1CompressBlocks(sha.State, run + 64 * done, unit - done);
  }
  // The whole stream is whole blocks: nothing waits in the buffer.
  SetByteCount(&sha, uint64_t(KEY_ITERATIONS) * unit);
  sha.Finish(words);
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++) key[4 * k + b] = uint8_t(words[k] >> (8 * b));
  explicit_bzero(run, sizeof(run));
  explicit_bzero(words, sizeof(words));
}

}  // namespace

void DeriveKey(const char* password, const uint8_t* salt, uint8_t key[16], uint8_t vector[16]) {
  const size_t n = strnlen(password, KEY_PASSWORD_MAX);
  uint8_t raw[KEY_PASSWORD_MAX * 2 + KEY_SALT_SIZE];
  for (size_t i = 0; i < n; i++) {
    const uint16_t unit = uint16_t(int16_t(int8_t(password[i])));
    raw[2 * i] = uint8_t(unit);
    raw[2 * i + 1] = uint8_t(unit >> 8);
  }
  uint32_t length = uint32_t(2 * n);
  if (salt != nullptr) {
    memcpy(raw + length, salt, KEY_SALT_SIZE);
    length += KEY_SALT_SIZE;
  }
  if (length <= SHORT_FEED_MAX) {
    DeriveShort(raw, length, key, vector);
    Derivations++;
    explicit_bzero(raw, sizeof(raw));
    return;
  }

  Sha1 sha;
  sha.Begin();
  uint8_t counter[3];
  uint32_t words[5];
  for (uint32_t i = 0; i < KEY_ITERATIONS; i++) {
    sha.Feed(raw, length);
    counter[0] = uint8_t(i);
    counter[1] = uint8_t(i >> 8);
    counter[2] = uint8_t(i >> 16);
    sha.Feed(counter, 3);
    if (i % KEY_VECTOR_STEP == 0) {
      Sha1 copy = sha;
      copy.Finish(words);
      vector[i / KEY_VECTOR_STEP] = uint8_t(words[4]);
    }
  }
  sha.Finish(words);
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++) key[4 * k + b] = uint8_t(words[k] >> (8 * b));
  Derivations++;
  explicit_bzero(raw, sizeof(raw));
  explicit_bzero(counter, sizeof(counter));
  explicit_bzero(words, sizeof(words));
}

bool KeyCacheFind(const char* password, const uint8_t* salt, uint8_t key[16], uint8_t vector[16]) {
  const size_t n = strnlen(password, KEY_PASSWORD_MAX);
  for (int s = 0; s < KEY_CACHE_SLOTS; s++) {
    const KeyCacheSlot& slot = Cache.Slots[s];
    if (slot.Password[0] == 0) continue;  // never filled (or wiped)
    if (strlen(slot.Password) != n || memcmp(slot.Password, password, n) != 0) continue;
    if (!SaltsMatch(slot, salt)) continue;
    memcpy(key, slot.Key, 16);
    memcpy(vector, slot.Vector, 16);
    return true;
  }
  return false;
}

void KeyCacheStore(const char* password, const uint8_t* salt, const uint8_t key[16],
                   const uint8_t vector[16]) {
  KeyCacheRegisterWipe();
  const size_t n = strnlen(password, KEY_PASSWORD_MAX);
  KeyCacheSlot& slot = Cache.Slots[Cache.NextSlot];
  explicit_bzero(&slot, sizeof(slot));
  memcpy(slot.Key, key, 16);
  memcpy(slot.Vector, vector, 16);
  memcpy(slot.Password, password, n);
  slot.HasSalt = salt != nullptr;
  if (salt != nullptr) memcpy(slot.Salt, salt, KEY_SALT_SIZE);
  Cache.NextSlot = (Cache.NextSlot + 1) % KEY_CACHE_SLOTS;
}

const KeyCacheSlot& KeyCacheSlotAt(int index) {
  return Cache.Slots[index < 0 || index >= KEY_CACHE_SLOTS ? 0 : index];
}

int KeyCacheNextSlot() {
  return Cache.NextSlot;
}

uint64_t KeyDerivationCount() {
  return Derivations;
}

void KeyCacheWipe() {
  WipeMemory(&Cache, sizeof(Cache));
  for (int i = 0; i < KEY_TRACK_SLOTS; i++) {
    void* const data = Tracked[i].Data.load(std::memory_order_acquire);
    if (data != nullptr) WipeMemory(data, Tracked[i].Size.load(std::memory_order_relaxed));
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void KeyMaterialTrack(void* data, size_t size) {
  if (data == nullptr) return;
  KeyCacheRegisterWipe();
  for (int i = 0; i < KEY_TRACK_SLOTS; i++) {
    if (Tracked[i].Data.load(std::memory_order_relaxed) != nullptr) continue;
    // The size is in place before the pointer makes the slot visible.
    Tracked[i].Size.store(size, std::memory_order_relaxed);
    Tracked[i].Data.store(data, std::memory_order_release);
    return;
  }
}

void KeyMaterialForget(void* data) {
  if (data == nullptr) return;
  for (int i = 0; i < KEY_TRACK_SLOTS; i++)
    if (Tracked[i].Data.load(std::memory_order_relaxed) == data) {
      Tracked[i].Data.store(nullptr, std::memory_order_release);
      return;
    }
}

void KeyCacheRegisterWipe() {
  if (WipeRegistered) return;
  WipeRegistered = true;
  atexit(WipeAtExit);
}
