// The block header reader: one header at a time from the current position.
//
// Reading a header is two fetches: the 7-byte head, then the rest (for the
// old comment block and an archive header with an embedded old comment only
// the first 13 bytes). The head's Length is checked against the fixed fields
// of the kind before any field is taken, and every later field (name, salt,
// the service's own bytes) against Length, so a header that claims more than
// it holds takes the corrupt-header path. The position of the next block is
// computed in 64 bits with an explicit overflow test, because a packed size
// may be anything up to 2^64 - 1.
//
// Names. An entry's name is its wide twin in UTF-8 when the field holds one
// that decodes (the faithful form of the name on this system), else the
// 8-bit name as stored; either way at most 1023 bytes, and '/' becomes the
// program's separator '\', so both go through the same path rules.
#include <string.h>

#include "archive/archive.h"
#include "archive/header_buffer.h"
#include "archive/name_decoder.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/prompts.h"
#include "platform/shown_name.h"

namespace {

// Offset of the first block that can be encrypted: marker and archive header.
const int64_t ENCRYPTED_FROM = ARC_MARKER_SIZE + ARCHIVE_HEADER_SIZE;

// The end of a run whose encrypted headers do not check out: the password
// is wrong (or the archive damaged past telling the two apart).
VOK_NORETURN void EncryptedHeaderFailed(Archive* archive) {
  ReportError("\nEncrypted file:  CRC failed in %s (password incorrect ?)",
              ShownName(archive->Name).Text());
  archive->Close();
  ErrState.Terminate(XC_BADCRC);
}

void AppendText(char* dest, const char* text, size_t size) {
  const size_t have = strlen(dest);
  if (have + 1 >= size) return;
  CopyText(dest + have, text, size - have);
}

}  // namespace

int Archive::CorruptHeader() {
  if (!QuietReading) {
    ReportError("\n%s - the file header is corrupt", "");
    ErrState.Record(XC_BADCRC);
  }
  return 0;
}

int Archive::ReadNextHeader() {
  HeadPos = Tell();
  HeaderBuffer buffer(this);
  const bool encrypted = HeadersEncrypted && HeadPos >= int64_t(PayloadOffset) + ENCRYPTED_FROM;
  if (encrypted) {
    if (Read(HeaderSalt, SALT_SIZE) < SALT_SIZE) return 0;
    if (Password[0] == 0) ReadPassword(PROMPT_HEADERS, Name, Password, PASSWORD_MAX);
    HeaderCipher.SetPassword(Password, HeaderSalt, false, false);
    buffer.Cipher = &HeaderCipher;
  }

  buffer.Fetch(BLOCK_HEAD_SIZE);
  if (buffer.Used < BLOCK_HEAD_SIZE) {
    const int64_t fileLength = Length();
    if ((HeadPos > fileLength || FollowPos > fileLength) && !QuietReading) {
      ReportError("\nUnexpected end of archive");
      ErrState.Record(XC_WARNING);
    }
    return 0;
  }
  LastHead.Checksum = buffer.Get16();
  LastHead.Kind = buffer.GetByte();
  LastHead.Flags = buffer.Get16();
  LastHead.Length = buffer.Get16();
  const int kind = LastHead.Kind;
  const uint16_t flags = LastHead.Flags;
  const int length = LastHead.Length;
  if (length < BLOCK_HEAD_SIZE) return CorruptHeader();
  // From here on the block has an extent, also when it proves unusable.
  FollowPos = HeadPos + length;

  // A decrypted header that breaks the layout of its kind may be the random
  // bytes a wrong password gives as well as real damage; its checksum tells
  // which. One that does not check out takes the wrong-password path, one
  // that does is a corrupt header like any other.
  const auto layoutFault = [&](bool fetchRest, bool stopAtCursor) {
    if (encrypted) {
      if (fetchRest) buffer.Fetch(length - BLOCK_HEAD_SIZE);
      if (LastHead.Checksum != uint16_t(~buffer.Checksum(stopAtCursor)))
        EncryptedHeaderFailed(this);
    }
    return CorruptHeader();
  };

  // The fixed fields of the kind must lie inside the header.
  int fixed = BLOCK_HEAD_SIZE;
  if (kind == BK_ARCHIVE || kind == BK_OLD_COMMENT) {
    fixed = ARCHIVE_HEADER_SIZE;
  } else if (kind == BK_ENTRY || kind == BK_SERVICE) {
    fixed = (flags & EF_LARGE) ? ENTRY_LARGE_FIXED_SIZE : ENTRY_FIXED_SIZE;
  } else if (kind == BK_END) {
    if (flags & XF_DATA_CRC) fixed = BLOCK_HEAD_SIZE + 4;
  } else if (flags & BF_ADD_SIZE) {
    fixed = BLOCK_HEAD_SIZE + 4;
  }
  if (length < fixed) return layoutFault(true, false);

  const bool shortRead = kind == BK_OLD_COMMENT || (kind == BK_ARCHIVE && (flags & AF_OLD_COMMENT));
  buffer.Fetch(shortRead ? OLD_COMMENT_READ_SIZE - BLOCK_HEAD_SIZE : length - BLOCK_HEAD_SIZE);

  if (kind == BK_ARCHIVE) {
    static_cast<BlockHead&>(ArcHeader) = LastHead;
    ArcHeader.Reserved1 = buffer.Get16();
    ArcHeader.Reserved2 = buffer.Get32();
  } else if (kind == BK_END) {
    static_cast<BlockHead&>(End) = LastHead;
    End.ArchiveCrc = (flags & XF_DATA_CRC) ? buffer.Get32() : 0;
  } else if (kind == BK_ENTRY || kind == BK_SERVICE) {
    const bool isService = kind == BK_SERVICE;
    EntryHeader& h = isService ? Service : Entry;
    static_cast<BlockHead&>(h) = LastHead;
    h.PackedLow = buffer.Get32();
    h.SizeLow = buffer.Get32();
    h.HostSystem = buffer.GetByte();
    h.DataCrc = buffer.Get32();
    h.ModTime = buffer.Get32();
    h.Version = buffer.GetByte();
    h.Method = buffer.GetByte();
    h.NameLength = buffer.Get16();
    h.Attributes = buffer.Get32();
    if (flags & EF_LARGE) {
      h.PackedHigh = buffer.Get32();
      h.SizeHigh = buffer.Get32();
    } else {
      h.PackedHigh = 0;
      h.SizeHigh = 0;
    }
    h.PackedSize = uint64_t(h.PackedHigh) << 32 | h.PackedLow;
    h.Size = int64_t(uint64_t(h.SizeHigh) << 32 | h.SizeLow);

    const int saltSize = (flags & EF_SALT) ? SALT_SIZE : 0;
    if (fixed + int(h.NameLength) + saltSize > length) return layoutFault(false, false);

    // The name field: at most NAME_FIELD_MAX bytes are taken, terminated.
    const int taken = h.NameLength < int(NAME_FIELD_MAX) ? int(h.NameLength) : int(NAME_FIELD_MAX);
    uint8_t field[NAME_FIELD_MAX + 1];
    buffer.GetBytes(field, taken);
    field[taken] = 0;
    buffer.SkipBytes(h.NameLength - taken);
    const size_t narrow = strlen(reinterpret_cast<const char*>(field));
    CopyText(h.EntryName, reinterpret_cast<const char*>(field), ENTRY_NAME_BUFFER);

    if (isService) {
      const int extra = length - fixed - h.NameLength - saltSize;
      h.Extra.Clear();
      if (extra > 0) {
        h.Extra.Resize(extra);
        buffer.GetBytes(h.Extra.Items, extra);
      }
    } else {
      h.EntryWideName[0] = 0;
      if (flags & EF_UNICODE) {
        const size_t encoded = narrow < size_t(taken) ? size_t(taken) - (narrow + 1) : 0;
        NameDecoder decoder;
        decoder.Decode(field, size_t(taken) + 1, field + narrow + (narrow < size_t(taken) ? 1 : 0),
                       encoded, h.EntryWideName, ENTRY_NAME_BUFFER);
        if (h.EntryWideName[0] == 0)
          h.Flags = uint16_t(h.Flags & ~EF_UNICODE);
        else
          WideToUtf8(h.EntryWideName, h.EntryName, ENTRY_NAME_BUFFER);
      }
      if (h.Version <= 19 && (h.Attributes & 0x10)) h.Flags |= EF_DIRECTORY;
      if (h.HostSystem > HOST_BEOS)
        h.Attributes = (h.Flags & EF_DICT_MASK) == EF_DIRECTORY ? 0x10 : 0x20;
      for (char* c = h.EntryName; *c != 0; c++)
        if (*c == '/') *c = '\\';
    }
    if (flags & EF_SALT) buffer.GetBytes(h.Salt, SALT_SIZE);

    if (h.PackedSize > uint64_t(INT64_MAX - FollowPos))
      return layoutFault(false, (flags & EF_COMMENT) != 0);
    FollowPos += int64_t(h.PackedSize);

    const uint16_t fieldsChecksum = uint16_t(~buffer.Checksum((flags & EF_COMMENT) != 0));
    if (fieldsChecksum != h.Checksum) {
      if (isService) AppendText(h.EntryName, "- ???", ENTRY_NAME_BUFFER);
      if (!QuietReading) {
        ErrState.Record(XC_WARNING);
        ReportError("\n%s - the file header is corrupt", ShownName(h.EntryName).Text());
      }
    }
  } else if (flags & BF_ADD_SIZE) {
    buffer.Cursor = BLOCK_HEAD_SIZE;
    FollowPos += buffer.Get32();
  }

  ComputedChecksum = uint16_t(~buffer.Checksum(false));
  CurrentKind = kind;

  if (encrypted) {
    FollowPos += (buffer.Bytes.Count - buffer.Used) + SALT_SIZE;
    if (LastHead.Checksum != ComputedChecksum) {
      bool forgiven = false;
      if (kind == BK_END && (flags & XF_ZERO_TAIL)) {
        PositionGuard guard(this);
        Seek(Tell() - 7, SEEK_FROM_START);
        forgiven = true;
        for (int i = 0; i < 7; i++)
          if (ReadByte() != 0) forgiven = false;
      }
      if (!forgiven) EncryptedHeaderFailed(this);
    }
  }

  if (FollowPos <= HeadPos) return CorruptHeader();
  return buffer.Used;
}

// A packed size may put the next block far beyond anything the file system
// can seek to; such an archive simply ends there, and the next read reports
// the unexpected end instead of a fatal seek error.
void Archive::SkipToFollowing() {
  if (!TrySeek(FollowPos, SEEK_FROM_START)) Seek(0, SEEK_FROM_END);
}

int Archive::FindBlockOfKind(int kind) {
  for (;;) {
    const int size = ReadNextHeader();
    if (size == 0) return 0;
    if (kind != BK_END && CurrentKind == BK_END) return 0;
    if (CurrentKind == kind) return size;
    SkipToFollowing();
  }
}

int Archive::SearchService(const char* name) {
  for (;;) {
    const int size = ReadNextHeader();
    if (size == 0) return 0;
    if (CurrentKind == BK_SERVICE && strcmp(Service.EntryName, name) == 0) return size;
    SkipToFollowing();
  }
}

bool Archive::EntryIsDirectory() const {
  return (Entry.Flags & EF_DICT_MASK) == EF_DIRECTORY;
}

bool Archive::EntryIsLabel() const {
  return Entry.HostSystem <= HOST_WIN32 && (Entry.Attributes & 0x08) != 0;
}

void Archive::MapEntryAttributes() {
  if (Entry.HostSystem <= HOST_WIN32) return;
  Entry.Attributes = EntryIsDirectory() ? 0x10 : 0x20;
}
