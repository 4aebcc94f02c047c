// Archive: construction, finding the archive inside its file, and the
// archive header.
//
// A file either begins with the marker or carries it behind a program image.
// The scan reads one block of SCAN_BUFFER_SIZE - 16 bytes after the first 7
// and takes the first copy of the marker in it, so an archive is found when
// its marker begins at offset 0 or from 7 to 262,128. The module's own image
// lies in front of the archive and must hold no copy of the marker: it is
// kept masked and unmasked through a volatile key, which the compiler cannot
// fold back into a constant.
#include "archive/archive.h"

#include <stdlib.h>
#include <string.h>

#include "base/console.h"
#include "base/error_state.h"
#include "crypto/wipe_memory.h"
#include "platform/shown_name.h"

namespace {

// The marker "Vok!" 0x1A 0x07 0x00, each byte XOR MARKER_KEY.
const uint8_t MASKED_MARKER[ARC_MARKER_SIZE] = {0x56 ^ 0xA5, 0x6F ^ 0xA5, 0x6B ^ 0xA5, 0x21 ^ 0xA5,
                                                0x1A ^ 0xA5, 0x07 ^ 0xA5, 0x00 ^ 0xA5};
volatile uint8_t MarkerKey = 0xA5;

}  // namespace

void BuildArchiveMarker(uint8_t out[ARC_MARKER_SIZE]) {
  for (int i = 0; i < ARC_MARKER_SIZE; i++) out[i] = uint8_t(MASKED_MARKER[i] ^ MarkerKey);
}

int ArchiveSource::ReadSource(uint8_t* buf, int count) {
  if (!Owner->IsOpened()) return -1;
  return Owner->Read(buf, count);
}

bool ArchiveSource::SourceSplitAfter(const PackedStream& stream) const {
  const EntryHeader* header = stream.CrcHeader != nullptr
                                  ? static_cast<const EntryHeader*>(stream.CrcHeader)
                                  : &Owner->Entry;
  return (header->Flags & EF_SPLIT_AFTER) != 0;
}

bool ArchiveSource::SourceNextVolume(PackedStream& stream, bool showName, char command) {
  return Owner->MergeNextVolume(&stream, showName, command);
}

int64_t ArchiveSource::SourceHeadPos() const {
  return Owner->HeadPos;
}

bool ArchiveSource::SourceIsVolume() const {
  return Owner->IsVolume;
}

Archive::Archive(char* password) : Password(password != nullptr ? password : OwnPassword), Source(this) {
  memset(OwnPassword, 0, sizeof OwnPassword);
  memset(HeaderSalt, 0, sizeof HeaderSalt);
  ArcHeader.Kind = BK_ARCHIVE;
  ArcHeader.Length = ARCHIVE_HEADER_SIZE;
}

Archive::~Archive() {
  Service.Extra.Clear();
  Entry.Extra.Clear();
  WipeMemory(OwnPassword, sizeof OwnPassword);
}

bool Archive::Identify(bool acceptBadHeader) {
  HeadersEncrypted = false;
  uint8_t marker[ARC_MARKER_SIZE];
  BuildArchiveMarker(marker);
  uint8_t head[ARC_MARKER_SIZE];
  if (Read(head, ARC_MARKER_SIZE) < ARC_MARKER_SIZE) return false;
  PayloadOffset = 0;
  if (memcmp(head, marker, ARC_MARKER_SIZE) != 0) {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(SCAN_BUFFER_SIZE));
    if (buffer == nullptr) ErrState.OutOfMemory();
    const int64_t scanStart = Tell();
    const int got = Read(buffer, SCAN_BUFFER_SIZE - 16);
    bool found = false;
    for (int i = 0; i + ARC_MARKER_SIZE <= got; i++) {
      if (buffer[i] == marker[0] && memcmp(buffer + i, marker, ARC_MARKER_SIZE) == 0) {
        PayloadOffset = uint32_t(scanStart + i);
        Seek(PayloadOffset, SEEK_FROM_START);
        Read(head, ARC_MARKER_SIZE);
        found = true;
        break;
      }
    }
    free(buffer);
    if (!found) return false;
  }

  // The archive header; it is never encrypted.
  ReadNextHeader();
  SkipToFollowing();
  if (ComputedChecksum != ArcHeader.Checksum) {
    ReportError("\nThe archive header is corrupt");
    if (!acceptBadHeader) return false;
  }
  IsVolume = (ArcHeader.Flags & AF_VOLUME) != 0;
  HasComment = (ArcHeader.Flags & AF_OLD_COMMENT) != 0;
  IsSolid = (ArcHeader.Flags & AF_SOLID) != 0;
  HeadersEncrypted = (ArcHeader.Flags & AF_ENCRYPTED_HEADERS) != 0;

  // Does a comment stand before the first entry?
  {
    PositionGuard guard(this);
    const int64_t savedHead = HeadPos;
    const int64_t savedFollow = FollowPos;
    QuietReading = true;
    while (ReadNextHeader() > 0 && CurrentKind == BK_SERVICE) {
      if (strcmp(Service.EntryName, "CMT") == 0) HasComment = true;
      SkipToFollowing();
    }
    QuietReading = false;
    HeadPos = savedHead;
    FollowPos = savedFollow;
  }
  return true;
}

void Archive::IdentifyOrExit(bool acceptBadHeader) {
  if (Identify(acceptBadHeader)) return;
  ReportError("\nERROR: Bad archive %s\n", ShownName(Name).Text());
  ErrState.Terminate(XC_FATAL);
}
