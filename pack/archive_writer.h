// ArchiveWriter: writes the blocks of a VOK archive, field by field.
//
// An archive is the 7-byte marker, the archive header (kind 0x73), then entry
// (0x74) and service (0x7A) blocks, each followed by its packed data, other
// blocks, and an end block (0x7B). Every block opens with the 7-byte head:
//
//   0  Checksum  low 16 bits of the CRC-32 of the header from offset 2 on
//   2  Kind
//   3  Flags     bit 0x8000 (BF_ADD_SIZE): a 32-bit add size follows at 7
//   5  Length    the whole header, head included
//
// Entry and service headers carry 25 more fixed bytes (33 with EF_LARGE), the
// name field, an optional 8-byte salt and for service blocks their own bytes
// (Extra). Everything is little-endian and assembled byte by byte.
//
// The writer serves two masters. The packer wants headers that are right:
// every derived field (sizes, EF_LARGE, EF_UNICODE, EF_SALT, Length, the
// checksum, the version) is filled in from what it is given. The tests want
// archives that are wrong in one chosen way: every derived field can be
// overridden, the bytes written can disagree with the flags, and raw bytes
// can go anywhere, so that a test builds the broken archive it needs instead
// of shipping a binary fixture. The rule for every override: when it is set,
// it is written exactly as given and nothing else is adjusted to match.
//
// Output goes to a growing string (fixtures) or to an open FILE (the packer,
// which streams packed data behind a header and patches the header in place
// afterwards; a patched header must keep its length).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/blocks.h"

namespace pack {

// The block kinds, flags, fixed sizes and host codes are the archive layer's
// (archive/blocks.h, header-only definitions: nothing of that layer is
// linked), so that writer and reader cannot drift apart; these declarations
// keep them reachable as pack::NAME.
using ::AF_VOLUME, ::AF_OLD_COMMENT, ::AF_LOCKED, ::AF_SOLID, ::AF_NEW_NUMBERING, ::AF_RECOVERY,
    ::AF_ENCRYPTED_HEADERS;
using ::ARC_MARKER_SIZE;
using ::BF_ADD_SIZE;
using ::BK_ARCHIVE, ::BK_ENTRY, ::BK_OLD_COMMENT, ::BK_VERIFY_A, ::BK_VERIFY_B, ::BK_SERVICE,
    ::BK_END;
using ::BLOCK_HEAD_SIZE, ::ARCHIVE_HEADER_SIZE, ::ENTRY_FIXED_SIZE, ::ENTRY_LARGE_FIXED_SIZE,
    ::SALT_SIZE, ::ENTRY_NAME_MAX;
using ::EF_SPLIT_BEFORE, ::EF_SPLIT_AFTER, ::EF_ENCRYPTED, ::EF_COMMENT, ::EF_SOLID, ::EF_DICT_MASK,
    ::EF_DIRECTORY, ::EF_LARGE, ::EF_UNICODE, ::EF_SALT, ::EF_OLD;
using ::HOST_DOS, ::HOST_OS2, ::HOST_WIN32, ::HOST_UNIX, ::HOST_MACOS, ::HOST_BEOS;
using ::SF_WIDE_TEXT;
using ::XF_NEXT_VOLUME, ::XF_DATA_CRC, ::XF_ZERO_TAIL;

// "Vok!" 0x1A 0x07 0x00. The packer may hold it as a constant; only the
// module must not, since it scans its own image for the first copy.
extern const uint8_t ARC_MARKER[ARC_MARKER_SIZE];

enum : uint8_t { METHOD_STORE = '0' };

// Version needed to unpack: 2.0 for stored data, 2.9 for the LZ/PPM method.
enum : uint8_t { VERSION_STORED = 20, VERSION_PACKED = 29 };

// 1 January 2020, 00:00:00 local time; a valid default for fixtures.
enum : uint32_t { DEFAULT_DOS_TIME = (40u << 25) | (1u << 21) | (1u << 16) };

// The head fields every block shares, for the overrides of each block description.
struct HeadOverrides {
  std::optional<uint16_t> Checksum;  // stored instead of the right one
  bool BadChecksum = false;          // store the right checksum with bit 0 flipped
  // Length stored in the head. The header bytes written are cut or
  // zero-padded to it unless KeepBytes is set, so the chain stays where the
  // stored Length says; the checksum covers the bytes a reader takes
  // (offset 2 up to min(Length, bytes written)).
  std::optional<uint16_t> Length;
  bool KeepBytes = false;
};

struct ArchiveHeaderSpec {
  uint16_t Flags = 0;
  uint16_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
  // With AF_OLD_COMMENT: an old-style comment block embedded at offset 13,
  // covered by Length but not by the checksum (which stops at offset 13).
  std::string OldComment;
  HeadOverrides Head;
};

// An entry (Kind BK_ENTRY) or service (Kind BK_SERVICE) block.
struct EntrySpec {
  uint8_t Kind = BK_ENTRY;
  // Written as given, plus the bits the content calls for: EF_LARGE when a
  // size needs more than 32 bits, EF_UNICODE when WideName is set, EF_SALT
  // when Salt is set. ExactFlags replaces the whole computation.
  uint16_t Flags = 0;
  std::optional<uint16_t> ExactFlags;

  // Defaults: the length of the packed bytes given to WriteEntry, and for
  // Size and DataCrc the same bytes taken as stored data.
  std::optional<uint64_t> PackedSize;
  std::optional<uint64_t> Size;
  std::optional<uint32_t> DataCrc;

  uint8_t HostSystem = HOST_UNIX;
  uint32_t ModTime = DEFAULT_DOS_TIME;
  std::optional<uint8_t> Version;  // default VERSION_STORED for '0', else VERSION_PACKED
  uint8_t Method = METHOD_STORE;
  uint32_t Attributes = 0x81A4;  // a plain file, rw-r--r--

  // The narrow name bytes, as stored ('\' separators are the caller's). With
  // WideName the field becomes name, 0x00, encoded wide name.
  std::string Name;
  std::u16string WideName;
  std::optional<std::string> NameField;  // the whole name field, as given
  std::optional<uint16_t> NameLength;    // stored instead of the field's length

  std::optional<std::string> Salt;  // 8 bytes; other lengths are written as given
  // Entries: bytes after the salt (an old comment, anything); service blocks:
  // their own data bytes between the name and the salt.
  std::string Extra;
  HeadOverrides Head;
};

struct EndSpec {
  uint16_t Flags = 0;
  uint32_t ArchiveCrc = 0;  // written with XF_DATA_CRC
  std::string Extra;        // bytes after the fixed fields, covered by Length
  HeadOverrides Head;
};

// Any block: the head, then Body as the rest of the header. With AddSize the
// flags get BF_ADD_SIZE and the 32-bit value is written first in the body.
struct RawBlockSpec {
  uint8_t Kind = 0;
  uint16_t Flags = 0;
  std::optional<uint32_t> AddSize;
  std::string Body;
  HeadOverrides Head;
};

// Filler for the encrypted-header layout (salt, then the header padded to 16
// bytes and encrypted). The writer lays the bytes out; the cipher is the
// caller's: it encrypts `size` bytes (a multiple of 16) in place.
struct HeaderSealer {
  void (*Encrypt)(void* context, const uint8_t salt[SALT_SIZE], uint8_t* data,
                  size_t size) = nullptr;
  void (*MakeSalt)(void* context, uint8_t salt[SALT_SIZE]) = nullptr;
  void* Context = nullptr;
};

class ArchiveWriter {
 public:
  // Writes into an internal string (Bytes()).
  ArchiveWriter();
  // Writes into `file` from its current position; the caller owns it.
  explicit ArchiveWriter(FILE* file);
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Bytes written so far (string mode), and the position of the next byte
  // counted from where this writer started.
  const std::string& Bytes() const { return Buffer; }
  uint64_t Position() const { return Pos; }
  // False once a write to the file failed; later writes are dropped.
  bool Ok() const { return Good; }

  void WriteMarker();
  void WriteArchiveHeader(const ArchiveHeaderSpec& desc);
  void WriteArchiveHeader(uint16_t flags);
  // The header, then the packed bytes.
  void WriteEntry(const EntrySpec& desc, const std::string& packed);
  void WriteService(const EntrySpec& desc, const std::string& packed);
  void WriteEnd(const EndSpec& desc);
  void WriteEnd(uint16_t flags);
  void WriteRawBlock(const RawBlockSpec& desc, const std::string& dataAfter = std::string());
  void WriteRaw(const std::string& bytes);
  void WriteRaw(const void* data, size_t size);

  // Streaming: the header alone (with the sizes and CRC the EntrySpec gives, zero
  // when unset), its position returned; the packed data then goes through
  // WriteRaw, and PatchEntryHeader rewrites the header with the final description,
  // which must encode to the same length (false otherwise, nothing written).
  uint64_t WriteEntryHeader(const EntrySpec& desc);
  bool PatchEntryHeader(uint64_t at, const EntrySpec& desc);

  // Drops everything from `at` on (a streamed entry that is written again
  // another way); false when the file cannot be cut.
  bool Truncate(uint64_t at);

  // Every later header is written in the encrypted layout (salt + sealed,
  // padded header). Pass nullptr to go back to clear headers.
  void SealHeaders(const HeaderSealer* sealer);

 private:
  // `salt` (8 bytes) is used instead of a new one when given.
  std::string Seal(const std::string& header, const uint8_t* salt = nullptr) const;
  void Emit(const std::string& header);
  void Append(const void* data, size_t size);

  FILE* File = nullptr;
  uint64_t Start = 0;  // file offset of position 0
  // Headers written by WriteEntryHeader, for the patch: position, length
  // and, when sealed, the salt, which the patch keeps (the patched bytes
  // replace the first ones, and a new salt would cost another derivation).
  struct StreamedHeader {
    uint64_t At;
    size_t Size;
    std::string Salt;
  };
  std::vector<StreamedHeader> Streamed;
  std::string Buffer;
  uint64_t Pos = 0;
  bool Good = true;
  const HeaderSealer* OwnSealer = nullptr;
};

// Header bytes alone, for tests that place them by hand.
std::string EncodeArchiveHeader(const ArchiveHeaderSpec& desc);
// `packed` supplies the default sizes and CRC.
std::string EncodeEntryHeader(const EntrySpec& desc, const std::string& packed);
std::string EncodeEndHeader(const EndSpec& desc);
std::string EncodeRawBlock(const RawBlockSpec& desc);

// The flags an EntrySpec is written with (ExactFlags, or Flags plus the bits
// its content calls for).
uint16_t EntryFlagsWritten(const EntrySpec& desc, uint64_t packedLength);
// The name field an EntrySpec is written with.
std::string EntryNameField(const EntrySpec& desc);

// Low 16 bits of the complemented CRC-32 of `size` bytes.
uint16_t HeaderChecksum(const void* data, size_t size);
uint32_t DataCrc32(const void* data, size_t size);

// Convenience fixtures.
// A stored file entry for `data` with the defaults above.
EntrySpec StoredFile(const std::string& name, const std::string& data);
// A directory entry: EF_DIRECTORY, mode 0x41ED, no data.
EntrySpec DirectoryEntry(const std::string& name);
// Marker, archive header with `archiveFlags`, the stored files (name, data)
// in order, end block.
std::string SimpleArchive(const std::vector<std::pair<std::string, std::string>>& files,
                          uint16_t archiveFlags = 0);

// A self-extracting program: the module's bytes followed by the archive.
std::string MakeSelfExtracting(const std::string& module, const std::string& archive);

}  // namespace pack
