// The blocks of a VOK archive as the module reads them.
//
// An archive is a 7-byte marker followed by a chain of blocks. Every block
// opens with the same 7-byte head (checksum, kind, flags, length); entry and
// service blocks carry packed data right behind their header. All integers
// are little-endian and read field by field from a byte buffer, never by
// overlaying these records on the bytes.
//
// Where the next block begins (the block's extent):
//   entry and service blocks  start + Length + PackedSize
//   others with BF_ADD_SIZE   start + Length + the 32-bit add size at offset 7
//   everything else           start + Length
// With encrypted headers every header after the archive header is preceded by
// an 8-byte salt and padded to 16 bytes; the extent grows accordingly.
//
// The marker is never kept as one constant in the program: the module scans
// its own executable for the first copy of it, and a copy inside the program
// image would be found before the archive behind it. BuildArchiveMarker
// assembles it at run time from a masked form.
#pragma once

#include <stdint.h>

#include "platform/dos_time.h"
#include "platform/dyn_array.h"
#include "platform/strings.h"

enum { ARC_MARKER_SIZE = 7 };

// Writes the 7 marker bytes into out.
void BuildArchiveMarker(uint8_t out[ARC_MARKER_SIZE]);

// Block kinds.
enum {
  BK_ARCHIVE = 0x73,
  BK_ENTRY = 0x74,
  BK_OLD_COMMENT = 0x75,
  BK_VERIFY_A = 0x76,
  BK_VERIFY_B = 0x79,
  BK_SERVICE = 0x7A,
  BK_END = 0x7B,
};

// Common to every kind: a 32-bit add size at offset 7 extends the block.
enum : uint16_t { BF_ADD_SIZE = 0x8000 };

// Archive header flags.
enum : uint16_t {
  AF_VOLUME = 0x0001,
  AF_OLD_COMMENT = 0x0002,
  AF_LOCKED = 0x0004,
  AF_SOLID = 0x0008,
  AF_NEW_NUMBERING = 0x0010,
  AF_RECOVERY = 0x0040,
  AF_ENCRYPTED_HEADERS = 0x0080,
};

// Entry (and service) flags.
enum : uint16_t {
  EF_SPLIT_BEFORE = 0x0001,
  EF_SPLIT_AFTER = 0x0002,
  EF_ENCRYPTED = 0x0004,
  EF_COMMENT = 0x0008,
  EF_SOLID = 0x0010,
  EF_DICT_MASK = 0x00E0,
  EF_DICT_4M = 0x00C0,    // the dictionary bits of a 4 MiB window
  EF_DIRECTORY = 0x00E0,  // all three dictionary bits
  EF_LARGE = 0x0100,
  EF_UNICODE = 0x0200,
  EF_SALT = 0x0400,
  EF_OLD = 0x0800,
};

// End block flags.
enum : uint16_t {
  XF_NEXT_VOLUME = 0x0001,
  XF_DATA_CRC = 0x0002,
  XF_ZERO_TAIL = 0x0004,
};

// Service sub-flag (in Attributes): the data is UTF-16LE text.
enum : uint32_t { SF_WIDE_TEXT = 0x00000001 };

// Fixed sizes of the headers, head included.
enum {
  BLOCK_HEAD_SIZE = 7,
  ARCHIVE_HEADER_SIZE = 13,
  OLD_COMMENT_READ_SIZE = 13,
  ENTRY_FIXED_SIZE = 32,
  ENTRY_LARGE_FIXED_SIZE = 40,
  SALT_SIZE = 8,
  NAME_FIELD_MAX = 4095,  // bytes of a name field that are read
  ENTRY_NAME_MAX = 1023,  // characters kept of a name
  ENTRY_NAME_BUFFER = 1024,
};

// Field offsets from the start of a header, for code that reads or patches
// single fields in place (the reader takes the fields in order).
enum {
  HEAD_CHECKSUM_AT = 0,  // of the bytes from HEAD_KIND_AT to the header's end
  HEAD_KIND_AT = 2,
  HEAD_FLAGS_AT = 3,
  HEAD_LENGTH_AT = 5,
  HEAD_ADD_SIZE_AT = 7,  // with BF_ADD_SIZE
  ENTRY_PACKED_LOW_AT = 7,
  ENTRY_SIZE_LOW_AT = 11,
  ENTRY_HOST_AT = 15,
  ENTRY_DATA_CRC_AT = 16,
  ENTRY_TIME_AT = 20,
  ENTRY_VERSION_AT = 24,
  ENTRY_METHOD_AT = 25,
  ENTRY_NAME_LENGTH_AT = 26,
  ENTRY_ATTRIBUTES_AT = 28,
  ENTRY_PACKED_HIGH_AT = 32,  // with EF_LARGE
  ENTRY_SIZE_HIGH_AT = 36,
};
static_assert(ENTRY_ATTRIBUTES_AT + 4 == ENTRY_FIXED_SIZE, "entry fields end the fixed part");
static_assert(ENTRY_SIZE_HIGH_AT + 4 == ENTRY_LARGE_FIXED_SIZE, "large fields end the large part");

// Host systems of entries.
enum {
  HOST_DOS = 0,
  HOST_OS2 = 1,
  HOST_WIN32 = 2,
  HOST_UNIX = 3,
  HOST_MACOS = 4,
  HOST_BEOS = 5,
};

struct BlockHead {
  uint16_t Checksum = 0;
  int Kind = 0;
  uint16_t Flags = 0;
  uint16_t Length = 0;
};

struct ArchiveHeader : BlockHead {
  uint16_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
};

// An entry header, and also the record of a service block.
struct EntryHeader : BlockHead {
  uint32_t PackedLow = 0;
  uint32_t SizeLow = 0;
  uint8_t HostSystem = 0;
  uint32_t DataCrc = 0;
  DosTime ModTime = 0;
  uint8_t Version = 0;
  uint8_t Method = 0;
  uint16_t NameLength = 0;
  uint32_t Attributes = 0;
  uint32_t PackedHigh = 0;
  uint32_t SizeHigh = 0;
  // PackedHigh:PackedLow and SizeHigh:SizeLow; the packed size is checked
  // against the file positions before it moves anything.
  uint64_t PackedSize = 0;
  int64_t Size = 0;
  char EntryName[ENTRY_NAME_BUFFER] = {};
  WideChar EntryWideName[ENTRY_NAME_BUFFER] = {};
  uint8_t Salt[SALT_SIZE] = {};
  DynArray<uint8_t> Extra;  // service blocks: their own bytes after the name
};

typedef EntryHeader ServiceHeader;

struct EndHeader : BlockHead {
  uint32_t ArchiveCrc = 0;
};
