// Service data and comments.
//
// A service block carries named extra data with its own packed stream; the
// one the module shows is "CMT", a comment. Its data is unpacked into memory
// through the archive's own DataStream. Stored comment data is copied here;
// packed comment data and comments spread over volumes arrive with the
// decoder and volume support, and until then a packed comment is not shown.
#include <string.h>

#include "archive/archive.h"
#include "platform/strings.h"
#include "run/errors.h"

namespace {

const char* const COMMENT_NAME = "CMT";

}  // namespace

bool Archive::ReadServiceData(DynArray<uint8_t>& out) {
  out.Clear();
  if (ComputedChecksum != Service.Checksum) {
    ReportError("\nERROR: Corrupt data header found, ignored");
    ErrState.Record(XC_BADCRC);
    return false;
  }
  if (Service.Method < '0' || Service.Method > '5' || Service.Version > 29) {
    ReportError("\nWARNING: Unknown data header format, ignored");
    return false;
  }
  // Packed and encrypted service data need the decoder and the data cipher
  // of the extraction layer; they are not read here yet.
  if (Service.Method != '0' || (Service.Flags & EF_ENCRYPTED)) return false;
  // Stored data holds no more bytes than it occupies, nor more than the file
  // has left: the sizes are the archive's claim and must not size the buffer.
  int64_t room = Length() - Tell();
  if (room > int64_t(Service.PackedLow)) room = Service.PackedLow;
  if (room > int64_t(Service.SizeLow)) room = Service.SizeLow;
  if (room > 0) out.Resize(int(room > INT32_MAX ? INT32_MAX : room));
  DataStream.Reset();
  DataStream.SetMemoryOutput(out.Items, uint32_t(out.Count));
  DataStream.PackedLeft = Service.PackedLow;
  DataStream.ShowPercent = false;
  DataStream.Attach(&Source, nullptr);
  DataStream.ContinuesNextVolume = (Service.Flags & EF_SPLIT_AFTER) != 0;
  DataStream.CrcHeader = &Service;
  DataStream.CopyStored(Service.SizeLow);
  if (Service.DataCrc != ~DataStream.UnpackedCrc) {
    ReportError("\nERROR: Corrupt %s data block", Service.EntryName);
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
  for (int i = 0; i < units; i++) wide[i] = WideChar(out[2 * i] | out[2 * i + 1] << 8);
  wide[units] = 0;
  int length = 0;
  while (wide[length] != 0) {
    out[length] = uint8_t(wide[length]);
    length++;
  }
  out.Resize(length);
  return length;
}

bool Archive::FetchComment(DynArray<uint8_t>& out) {
  if (!HasComment) return false;
  PositionGuard guard(this);
  if (ArcHeader.Flags & AF_OLD_COMMENT) {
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
  const void* eot = memchr(text.Items, 0x1A, size_t(n));
  if (eot != nullptr) n = int(static_cast<const uint8_t*>(eot) - text.Items);
  PrintOut("\n");
  PrintComment(reinterpret_cast<const char*>(text.Items), size_t(n));
}
