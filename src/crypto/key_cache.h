// Key derivation from a password and the process-wide cache of derived keys.
//
// The derivation (262,144 SHA-1 feeds) is the slow step of every encrypted
// run, and encrypted headers bring one salt per header, so the last four
// password/salt pairs keep their key and vector. A slot matches when its
// password equals the request byte for byte (both cut at 127 characters, the
// part the derivation uses) and the salts agree: both absent, or both
// present and equal. New pairs replace the slots in turn, 0, 1, 2, 3, 0, ...
//
// Secrets: the cache holds passwords and keys, so it is wiped at exit and by
// the user-break handler. The same wipe also clears the key material of every
// live DataCipher that registered itself (KeyMaterialTrack), which exit() and
// _exit() would otherwise leave in memory. KeyCacheWipe uses only plain
// stores and is safe to call from a signal handler.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
  KEY_CACHE_SLOTS = 4,
  // Characters of a password that take part in the derivation.
  KEY_PASSWORD_MAX = 127,
  KEY_SALT_SIZE = 8,
  // 262,144 hash iterations; every 16,384th gives one byte of the vector.
  KEY_ITERATIONS = 0x40000,
  KEY_VECTOR_STEP = 0x4000,
  // Regions of key material outside the cache the wipe can reach.
  KEY_TRACK_SLOTS = 32,
};

struct KeyCacheSlot {
  uint8_t Key[16];
  uint8_t Vector[16];
  char Password[KEY_PASSWORD_MAX + 1];
  bool HasSalt;
  uint8_t Salt[KEY_SALT_SIZE];
};

// Derives key and vector without the cache. `password` is zero-terminated;
// only its first 127 characters count. `salt` is 8 bytes or null.
void DeriveKey(const char* password, const uint8_t* salt, uint8_t key[16], uint8_t vector[16]);

// Cache look-up; true and key and vector filled on a match.
bool KeyCacheFind(const char* password, const uint8_t* salt, uint8_t key[16], uint8_t vector[16]);
// Stores the pair in the next slot in turn.
void KeyCacheStore(const char* password, const uint8_t* salt, const uint8_t key[16],
                   const uint8_t vector[16]);
// The cache's current contents (tests).
const KeyCacheSlot& KeyCacheSlotAt(int index);
int KeyCacheNextSlot();
// Number of derivations run since start: how tests tell a hit from a miss.
uint64_t KeyDerivationCount();

// Zeroes every slot, resets the turn to slot 0 and zeroes every tracked
// region. Async-signal-safe.
void KeyCacheWipe();

// Registers `size` bytes at `data` to be zeroed by KeyCacheWipe, until
// KeyMaterialForget(data). When all slots are taken the region is not
// tracked (its owner still wipes it when it is done with it).
void KeyMaterialTrack(void* data, size_t size);
void KeyMaterialForget(void* data);

// Installs KeyCacheWipe as an exit handler; the first call does it, later
// calls do nothing. The program's entry point gives the same wipe to the
// break handler.
void KeyCacheRegisterWipe();
