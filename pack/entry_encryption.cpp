// Entry data and header encryption for the packer.
#include "pack/entry_encryption.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

namespace pack {

bool MakeSalt(uint8_t salt[SALT_SIZE]) {
  size_t have = 0;
  while (have < SALT_SIZE) {
    const ssize_t got = getrandom(salt + have, SALT_SIZE - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    have += size_t(got);
  }
  return true;
}

DataEncryptor::~DataEncryptor() {
  explicit_bzero(Pending, sizeof Pending);
}

void DataEncryptor::Begin(const char* password, const uint8_t salt[SALT_SIZE]) {
  Cipher.SetPassword(password, salt, true, false);
  explicit_bzero(Pending, sizeof Pending);
  PendingSize = 0;
}

void DataEncryptor::Add(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  if (size == 0) return;
  const size_t at = out.size();
  out.resize(at + ((PendingSize + size) & ~size_t(15)));
  uint8_t* dest = out.data() + at;
  if (PendingSize > 0) {
    const size_t fill = 16 - PendingSize < size ? 16 - PendingSize : size;
    memcpy(Pending + PendingSize, data, fill);
    PendingSize += fill;
    data += fill;
    size -= fill;
    if (PendingSize < 16) return;
    memcpy(dest, Pending, 16);
    dest += 16;
    PendingSize = 0;
  }
  const size_t whole = size & ~size_t(15);
  if (whole > 0) memcpy(dest, data, whole);
  if (size > whole) memcpy(Pending, data + whole, size - whole);
  PendingSize = size - whole;
  Cipher.EncryptInPlace(out.data() + at, out.size() - at);
}

void DataEncryptor::Finish(std::vector<uint8_t>& out) {
  if (PendingSize == 0) return;
  memset(Pending + PendingSize, 0, 16 - PendingSize);
  Cipher.EncryptInPlace(Pending, 16);
  out.insert(out.end(), Pending, Pending + 16);
  explicit_bzero(Pending, sizeof Pending);
  PendingSize = 0;
}

HeaderEncryption::HeaderEncryption(const char* password) : Password(password) {
  OwnSealer.Encrypt = Encrypt;
  OwnSealer.MakeSalt = Salt;
  OwnSealer.Context = this;
}

void HeaderEncryption::Encrypt(void* context, const uint8_t salt[SALT_SIZE], uint8_t* data,
                               size_t size) {
  const HeaderEncryption* self = static_cast<const HeaderEncryption*>(context);
  DataCipher cipher;
  cipher.SetPassword(self->Password, salt, true, false);
  cipher.EncryptInPlace(data, size);
}

void HeaderEncryption::Salt(void* context, uint8_t salt[SALT_SIZE]) {
  HeaderEncryption* self = static_cast<HeaderEncryption*>(context);
  if (!MakeSalt(salt)) self->Good = false;
}

bool EncryptEntryData(const char* password, EntrySpec& desc, std::string& data) {
  uint8_t salt[SALT_SIZE];
  if (!MakeSalt(salt)) return false;
  DataEncryptor encryptor;
  encryptor.Begin(password, salt);
  std::vector<uint8_t> out;
  encryptor.Add(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out);
  encryptor.Finish(out);
  data.assign(reinterpret_cast<const char*>(out.data()), out.size());
  desc.Flags |= EF_ENCRYPTED;
  desc.Salt = std::string(reinterpret_cast<const char*>(salt), SALT_SIZE);
  desc.Version = VERSION_PACKED;
  desc.PackedSize = data.size();
  return true;
}

}  // namespace pack
