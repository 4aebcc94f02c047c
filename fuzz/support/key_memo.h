// A memo of derived keys for the whole-archive fuzz targets.
//
// Each encrypted entry and encrypted header carries its own salt, and every
// new password/salt pair costs the full derivation (262,144 hash steps),
// most of an input's time under the sanitizers. The module's own cache keeps
// four pairs, fewer than a seed with several salts needs, so the same seed
// keys were derived again on nearly every input. The targets link with the
// derivation wrapped (fuzz/CMakeLists.txt): this memo remembers every pair
// it has seen (a fixed table), a pure function's results, so each input decodes exactly as
// it would alone; a mutated salt still pays one derivation.
//
// Include in exactly one file of a target.
#pragma once

#include <stdint.h>
#include <string.h>

#include "crypto/key_cache.h"

extern "C" void __real__Z9DeriveKeyPKcPKhPhS3_(const char* password, const uint8_t* salt,
                                               uint8_t* key, uint8_t* vector);

namespace {

// A fixed table, so that remembering a pair allocates nothing (libFuzzer
// runs a leak check after every input that allocates more than it frees).
// A pair whose slot is taken replaces it; dropping a key only costs time.
const unsigned KEY_MEMO_SLOTS = 4096;

struct KeyMemoSlot {
  bool Used;
  bool HasSalt;
  char Password[KEY_PASSWORD_MAX + 1];
  uint8_t Salt[KEY_SALT_SIZE];
  uint8_t Key[16];
  uint8_t Vector[16];
};
KeyMemoSlot keyMemo[KEY_MEMO_SLOTS];

}  // namespace

extern "C" void __wrap__Z9DeriveKeyPKcPKhPhS3_(const char* password, const uint8_t* salt,
                                               uint8_t* key, uint8_t* vector) {
  const size_t length = strnlen(password, KEY_PASSWORD_MAX);
  uint32_t hash = 2166136261u;  // FNV-1a over the password and the salt
  for (size_t i = 0; i < length; i++) hash = (hash ^ uint8_t(password[i])) * 16777619u;
  if (salt != nullptr)
    for (int i = 0; i < KEY_SALT_SIZE; i++) hash = (hash ^ salt[i]) * 16777619u;
  KeyMemoSlot& slot = keyMemo[hash % KEY_MEMO_SLOTS];
  const bool hit = slot.Used && slot.HasSalt == (salt != nullptr) &&
                   strlen(slot.Password) == length &&
                   memcmp(slot.Password, password, length) == 0 &&
                   (salt == nullptr || memcmp(slot.Salt, salt, KEY_SALT_SIZE) == 0);
  if (!hit) {
    __real__Z9DeriveKeyPKcPKhPhS3_(password, salt, slot.Key, slot.Vector);
    slot.Used = true;
    slot.HasSalt = salt != nullptr;
    memcpy(slot.Password, password, length);
    slot.Password[length] = 0;
    if (salt != nullptr) memcpy(slot.Salt, salt, KEY_SALT_SIZE);
  }
  memcpy(key, slot.Key, 16);
  memcpy(vector, slot.Vector, 16);
}
