// PackedStream: the channel between an archive, the decoders and the output.
//
// Input. An entry's packed bytes are PackedLeft bytes of the current volume;
// ReadPacked hands out at most that many, and when the entry goes on in the
// next volume (ContinuesNextVolume) it asks the source to open that volume,
// which sets PackedLeft, ContinuesNextVolume and PackedCrc afresh, and reads
// on, so one call may cross any number of volumes. The packed CRC of a volume
// is kept only when the header in charge (CrcHeader, or the current entry) is
// split after this volume. Tests and fuzz targets read from memory instead:
// SetMemoryInput makes MemoryIn the only source and then no volume is ever
// crossed.
//
// Output. Unpacked bytes go to memory (OutputToMemory; a block that does not
// fit the room left is dropped, the size or CRC check of the caller reports
// it), to a Sink (an entry decoded ahead of its writes), to OutputFile, or
// nowhere (NoOutput, testing). Whatever the target,
// UnpackedWritten and UnpackedCrc count every byte, so a test run checks
// exactly what an extraction would write.
//
// Decryption works on whole 16-byte blocks: the total delivered is decrypted
// rounded up to 16, so callers of an encrypted stream ask for multiples of 16
// (except the last request) in buffers with room for the rounding.
#include "decode/packed_stream.h"

#include <stdlib.h>
#include <string.h>

#include "base/console.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "platform/file.h"
#include "platform/percent.h"

namespace {

// Stored entries are copied through a buffer of this size. One mebibyte
// keeps the reads and writes per megabyte few: with 64 KiB pieces the system
// calls took about a fifth of the time of extracting a large stored file.
const int STORED_BUFFER_SIZE = 0x100000;
const int SMALL_STORED_BUFFER_SIZE = 0x10000;

}  // namespace

void PackedStream::Reset() {
  SourceArchive = nullptr;
  OutputFile = nullptr;
  Sink = nullptr;
  PackedLeft = 0;
  ContinuesNextVolume = false;
  CrcHeader = nullptr;
  OutputToMemory = false;
  MemoryOut = nullptr;
  MemoryOutLeft = 0;
  NoOutput = false;
  SkipUnpackedCrc = false;
  ShowPercent = true;
  PercentShown = -1;
  CommandLetter = 0;
  AllArchivesSize = 0;
  DoneArchivesSize = 0;
  PackedRead = 0;
  UnpackedWritten = 0;
  PackedCrc = 0xFFFFFFFF;
  UnpackedCrc = 0xFFFFFFFF;
  DataEncryption = 0;
  MemoryIn = nullptr;
  MemoryInLeft = 0;
}

void PackedStream::Attach(PackedSource* source, File* output) {
  if (source != nullptr) SourceArchive = source;
  if (output != nullptr) OutputFile = output;
  PercentShown = -1;
}

void PackedStream::SetDecryption(int version, const char* password, const uint8_t* salt) {
  const bool hasPassword = password != nullptr && password[0] != 0;
  DataEncryption = hasPassword ? version : 0;
  Cipher.SetPassword(hasPassword ? password : "", salt, false, version <= 28);
}

void PackedStream::SetMemoryOutput(uint8_t* buffer, uint32_t size) {
  OutputToMemory = true;
  MemoryOut = buffer;
  MemoryOutLeft = size;
}

void PackedStream::SetMemoryInput(const uint8_t* data, int64_t size) {
  MemoryIn = data;
  MemoryInLeft = size < 0 ? 0 : size;
  PackedLeft = MemoryInLeft;
  ContinuesNextVolume = false;
}

int PackedStream::ReadPacked(uint8_t* buffer, int count) {
  int total = 0;
  int got = 0;
  if (count < 0) count = 0;
  while (count > 0) {
    const int n = PackedLeft < int64_t(count) ? int(PackedLeft > 0 ? PackedLeft : 0) : count;
    if (MemoryIn != nullptr) {
      got = MemoryInLeft < int64_t(n) ? int(MemoryInLeft) : n;
      memcpy(buffer + total, MemoryIn, size_t(got));
      MemoryIn += got;
      MemoryInLeft -= got;
    } else {
      if (SourceArchive == nullptr) return -1;
      got = n > 0 ? SourceArchive->ReadSource(buffer + total, n) : 0;
      if (got < 0) return -1;
      if (got > 0 && SourceArchive->SourceSplitAfter(*this))
        PackedCrc = Crc32Update(PackedCrc, buffer + total, size_t(got));
    }
    PackedRead += got;
    total += got;
    count -= got;
    PackedLeft -= got;
    if (PackedLeft != 0 || !ContinuesNextVolume || count <= 0 || MemoryIn != nullptr) break;
    if (SourceArchive == nullptr || !SourceArchive->SourceNextVolume(*this, true, CommandLetter))
      return -1;
  }
  if (SourceArchive != nullptr)
    ShowProgress(SourceArchive->SourceHeadPos() + PackedRead, ArchiveSize);
  if (DataEncryption != 0 && total > 0)
    Cipher.DecryptInPlace(buffer, (size_t(total) + 15) & ~size_t(15));
  return total;
}

void PackedStream::WriteUnpacked(const uint8_t* buffer, int length) {
  if (length <= 0) return;
  if (OutputToMemory) {
    if (uint32_t(length) <= MemoryOutLeft) {
      memcpy(MemoryOut, buffer, size_t(length));
      MemoryOut += length;
      MemoryOutLeft -= uint32_t(length);
    }
  } else if (Sink != nullptr) {
    Sink->TakeUnpacked(buffer, length);
  } else if (!NoOutput && OutputFile != nullptr) {
    OutputFile->Write(buffer, length);
  }
  UnpackedWritten += length;
  if (!SkipUnpackedCrc) UnpackedCrc = Crc32Update(UnpackedCrc, buffer, size_t(length));
}

void PackedStream::ShowProgress(int64_t current, int64_t total) {
  if (!ShowPercent || SourceArchive == nullptr) return;
  if (AllArchivesSize != 0) total = AllArchivesSize;
  current += DoneArchivesSize;
  if (SourceArchive->SourceIsVolume()) return;
  const int percent = Percent(current, total);
  if (percent == PercentShown) return;
  PrintOut("\b\b\b\b%3d%%", percent);
  PercentShown = percent;
}

void PackedStream::CopyStored(int64_t unpackedSize) {
  // Small entries keep a small piece, taken from the heap rather than mapped.
  const int pieceSize =
      unpackedSize < SMALL_STORED_BUFFER_SIZE ? SMALL_STORED_BUFFER_SIZE : STORED_BUFFER_SIZE;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size_t(pieceSize)));
  if (buffer == nullptr) ErrState.OutOfMemory();
  int64_t due = unpackedSize < 0 ? 0 : unpackedSize;
  for (;;) {
    const int got = ReadPacked(buffer, pieceSize);
    if (got <= 0) break;
    const int take = due < int64_t(got) ? int(due) : got;
    WriteUnpacked(buffer, take);
    due -= take;
  }
  free(buffer);
}
