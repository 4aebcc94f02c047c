// Service data and comments.
//
// A service block carries named extra data behind its header, in a packed
// stream of its own: stored ('0') or packed by the LZ method ('1' to '5',
// version 29), optionally encrypted, and split across volumes like an entry.
// The one kind the module shows is "CMT", a comment: the first "CMT" block of
// the archive is the archive comment, one that stands after an entry is that
// entry's comment (shown by the listing). Comment text is 8-bit, passed on as
// its bytes, or UTF-16LE under SF_WIDE_TEXT, which is turned into UTF-8 (up to
// the first 0 unit) before the caller cuts it at 0x1A and filters it.
//
// The data is unpacked into memory through the archive's own DataStream and
// a fresh LzDecoder with its own window, so unpacking a comment never
// disturbs the extractor's solid stream.
//
// Data that goes on in the next volume (EF_SPLIT_AFTER) is read by a second
// reader of the same volume, positioned at the same block, whose stream
// follows the data into the next volumes; this archive stays on its volume
// and its position, so the walk that shows or lists the comment goes on with
// the blocks behind it (the entries of the first volume are not lost).
//
// Sizes rule. The unpacked size is the archive's claim. A comment is text to
// be read on a console, so a block that claims more than SERVICE_DATA_MAX
// (1 MiB, also the largest comment file the packer takes) is corrupt data
// and is not unpacked at all: neither its memory nor its decoding time nor
// its output depends on what a hostile header claims. Within the limit the
// size must also be obtainable from the allocator (tried without the fatal
// path of DynArray, so a size the machine cannot give is the corrupt-data
// path, not the end of the program). The allocation is not touched beyond
// what the decoder writes, and data that falls short of the stated size is
// corrupt just as a CRC mismatch is: the caller never sees bytes that were
// not unpacked.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "base/console.h"
#include "base/error_state.h"
#include "decode/lz_decoder.h"
#include "platform/shown_name.h"
#include "platform/strings.h"

namespace {

const char* const COMMENT_NAME = "CMT";
const int VERSION_MAX = 29;
const uint32_t SERVICE_DATA_MAX = 1u << 20;

// Whether `size` bytes of service data are to be held at all.
bool ServiceSizePossible(uint32_t size) {
  if (size > SERVICE_DATA_MAX) return false;
  void* probe = malloc(size == 0 ? 1 : size_t(size));
  if (probe == nullptr) return false;
  free(probe);
  return true;
}

// One decoder per block, released on every way out.
struct ScopedDecoder {
  explicit ScopedDecoder(PackedStream* stream) : Decoder(new LzDecoder(stream)) { Decoder->Init(); }
  ~ScopedDecoder() { delete Decoder; }
  ScopedDecoder(const ScopedDecoder&) = delete;
  ScopedDecoder& operator=(const ScopedDecoder&) = delete;
  LzDecoder* Decoder;
};

}  // namespace

bool Archive::ReadServiceData(DynArray<uint8_t>& out) {
  if (ComputedChecksum != Service.Checksum) {
    ReportError("\nERROR: Corrupt data header found, ignored");
    ErrState.Record(XC_BADCRC);
    return false;
  }
  if (Service.Method < '0' || Service.Method > '5' || Service.Version > VERSION_MAX) {
    ReportError("\nWARNING: Unknown data header format, ignored");
    return false;
  }
  if (Service.PackedLow == 0 && (Service.Flags & EF_SPLIT_AFTER) == 0) return true;
  if (Service.Flags & EF_SPLIT_AFTER) return ReadSplitServiceData(out);
  return UnpackServiceData(out);
}

bool Archive::ReadSplitServiceData(DynArray<uint8_t>& out) {
  Archive aside(Password);
  aside.ArcHeader = ArcHeader;
  aside.PayloadOffset = PayloadOffset;
  aside.IsVolume = IsVolume;
  aside.IsSolid = IsSolid;
  aside.HasComment = HasComment;
  aside.HeadersEncrypted = HeadersEncrypted;
  bool good = aside.Open(Name, nullptr, false);
  if (good) {
    // This header was read and reported already.
    aside.Seek(HeadPos, SEEK_FROM_START);
    aside.QuietReading = true;
    good = aside.ReadNextHeader() > 0 && aside.CurrentKind == BK_SERVICE &&
           aside.FollowPos == FollowPos;
    aside.QuietReading = false;
  }
  if (!good) {
    ReportError("\nERROR: Corrupt %s data block", ShownName(Service.EntryName).Text());
    ErrState.Record(XC_BADCRC);
    out.Clear();
    return false;
  }
  return aside.UnpackServiceData(out);
}

bool Archive::UnpackServiceData(DynArray<uint8_t>& out) {
  const uint32_t size = Service.SizeLow;
  bool good = ServiceSizePossible(size);
  if (good) {
    if ((Service.Flags & EF_ENCRYPTED) != 0 && Password[0] == 0) return false;
    out.Resize(int(size));
    DataStream.Reset();
    DataStream.SetMemoryOutput(out.Items, size);
    if (Service.Flags & EF_ENCRYPTED)
      DataStream.SetDecryption(Service.Version, Password,
                               (Service.Flags & EF_SALT) ? Service.Salt : nullptr);
    // Only the low half of the packed size counts for service data.
    DataStream.PackedLeft = Service.PackedLow;
    DataStream.ShowPercent = false;
    DataStream.Attach(&Source, nullptr);
    DataStream.ContinuesNextVolume = (Service.Flags & EF_SPLIT_AFTER) != 0;
    DataStream.CrcHeader = &Service;
    if (Service.Method == '0') {
      DataStream.CopyStored(size);
    } else {
      ScopedDecoder lz(&DataStream);
      lz.Decoder->DestSize = size;
      lz.Decoder->DecodeEntry(Service.Version, false);
    }
    good =
        Service.DataCrc == ~DataStream.UnpackedCrc && DataStream.UnpackedWritten == int64_t(size);
    DataStream.CrcHeader = nullptr;
  }
  if (!good) {
    ReportError("\nERROR: Corrupt %s data block", ShownName(Service.EntryName).Text());
    ErrState.Record(XC_BADCRC);
    out.Clear();
    return false;
  }
  return true;
}

int Archive::ReadCommentText(DynArray<uint8_t>& out) {
  if (!ReadServiceData(out)) return 0;
  const int n = out.Count;
  if ((Service.Attributes & SF_WIDE_TEXT) == 0) return n;
  const int units = n / 2;
  DynArray<WideChar> wide(units + 1);
  WideFromBytes(out.Items, wide.Items, size_t(units));
  wide[units] = 0;
  // At most 3 bytes a unit: 1.5 MiB for the largest comment.
  const int textSize = int(Utf8SizeFor(size_t(units)));
  DynArray<uint8_t> text(textSize);
  const size_t length =
      WideToUtf8(wide.Items, reinterpret_cast<char*>(text.Items), size_t(text.Count));
  out.Resize(int(length));
  if (length > 0) memcpy(out.Items, text.Items, length);
  return out.Count;
}

bool Archive::FetchComment(DynArray<uint8_t>& out) {
  if (!HasComment) return false;
  PositionGuard guard(this);
  if (ArcHeader.Flags & AF_OLD_COMMENT) {
    // The embedded old-style comment is read for its messages only.
    Seek(int64_t(PayloadOffset) + ARC_MARKER_SIZE + ARCHIVE_HEADER_SIZE, SEEK_FROM_START);
    ReadNextHeader();
    return false;
  }
  Seek(int64_t(PayloadOffset) + ARC_MARKER_SIZE + ArcHeader.Length, SEEK_FROM_START);
  if (SearchService(COMMENT_NAME) == 0) return false;
  return ReadCommentText(out) > 0;
}

void Archive::DisplayComment() {
  DynArray<uint8_t> text;
  if (!FetchComment(text)) return;
  int n = text.Count;
  // 0x1A marks the end of the text; what follows it is not shown.
  const void* eot = memchr(text.Items, 0x1A, size_t(n));
  if (eot != nullptr) n = int(static_cast<const uint8_t*>(eot) - text.Items);
  PrintOut("\n");
  PrintComment(reinterpret_cast<const char*>(text.Items), size_t(n));
}
