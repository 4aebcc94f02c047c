// Encryption in the packer: entry data and sealed headers.
//
// An encrypted entry carries EF_ENCRYPTED, an 8-byte salt (EF_SALT) and
// version 29, the first version whose entries the module keys from the
// password. Its packed bytes are AES-128-CBC under the key and vector that
// the module's own derivation (crypto/key_cache.h) gives for the password and
// that salt; the chain runs over the whole entry, and the last block is
// filled with zeros, so the packed size is a multiple of 16, which is what
// the module's reader decrypts. The zeros lie after the end of the packed
// stream; the decoder never reaches them.
//
// With encrypted headers every header after the archive header is written
// as an 8-byte salt in the clear followed by the header, zero-padded to a
// multiple of 16 and encrypted under that salt's key (pack/archive_writer.h,
// HeaderSealer). Every salt, of an entry or of a header, is fresh from the
// system's random source, so no two keys or vectors of an archive repeat;
// each costs one derivation on both sides (a few milliseconds with the
// processor's SHA instructions).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "crypto/data_cipher.h"
#include "pack/archive_writer.h"

namespace pack {

// 8 bytes from getrandom; false only when the system has no random source.
bool MakeSalt(uint8_t salt[SALT_SIZE]);

// Encrypts one entry's packed bytes as they stream out.
class DataEncryptor {
 public:
  DataEncryptor() = default;
  ~DataEncryptor();
  DataEncryptor(const DataEncryptor&) = delete;
  DataEncryptor& operator=(const DataEncryptor&) = delete;

  // Keys the cipher for `password` and `salt`; a new CBC chain begins.
  void Begin(const char* password, const uint8_t salt[SALT_SIZE]);
  // Encrypts the whole blocks of what has come so far and appends them to
  // `out`; fewer than 16 bytes wait for the next call.
  void Add(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  // The waiting bytes, filled with zeros to one block (nothing when none wait).
  void Finish(std::vector<uint8_t>& out);
  // The encrypted size of `size` plain bytes.
  static uint64_t PaddedSize(uint64_t size) { return (size + 15) & ~uint64_t(15); }

 private:
  DataCipher Cipher;
  uint8_t Pending[16] = {};
  size_t PendingSize = 0;
};

// A HeaderSealer for the writer that encrypts with `password` under a fresh
// salt per header. The password must outlive the object.
class HeaderEncryption {
 public:
  explicit HeaderEncryption(const char* password);
  const HeaderSealer* Sealer() const { return &OwnSealer; }
  // False once a salt could not be made (the headers written since are bad).
  bool Ok() const { return Good; }

 private:
  static void Encrypt(void* context, const uint8_t salt[SALT_SIZE], uint8_t* data, size_t size);
  static void Salt(void* context, uint8_t salt[SALT_SIZE]);

  const char* Password;
  HeaderSealer OwnSealer;
  bool Good = true;
};

// Encrypts a whole entry's packed bytes in memory (the comment block): zero
// padding to 16, a fresh salt into `desc`, EF_ENCRYPTED, version 29.
bool EncryptEntryData(const char* password, EntrySpec& desc, std::string& data);

}  // namespace pack
