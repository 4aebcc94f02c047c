// ArchiveWriter: header assembly, checksums and the two output sinks.
//
// Every header is built as a byte string first: fixed fields in order, the
// variable parts, then the head's Length and Checksum filled in last, because
// the checksum covers everything from offset 2 and the overrides may change
// how many bytes there are. Only then does the string reach the sink, either
// in the clear or sealed (salt, then the header padded to 16 bytes and
// encrypted by the caller's cipher).
#include "pack/archive_writer.h"

#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "crypto/crc32.h"
#include "pack/wide_name_encoder.h"

namespace pack {

const uint8_t ARC_MARKER[ARC_MARKER_SIZE] = {0x56, 0x6F, 0x6B, 0x21, 0x1A, 0x07, 0x00};

namespace {

// Masks to one byte, so Put16 and Put32 can pass wider values and append the low byte first
// whatever the host's byte order: Put32 of 0x01020304 appends 04 03 02 01.
void Put8(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
}
void Put16(std::string& out, uint32_t v) {
  Put8(out, v);
  Put8(out, v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Set16(std::string& out, size_t at, uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Starts a header with its head; Length and Checksum are filled in by Finish.
std::string BeginHead(uint8_t kind, uint16_t flags) {
  // The two zero words hold the places of Checksum (offset 0) and Length (offset 5) until Finish
  // overwrites them. The head is then 2 + 1 + 2 + 2 = 7 bytes, so the caller's next Put lands at
  // offset 7.
  std::string h;
  Put16(h, 0);
  Put8(h, kind);
  Put16(h, flags);
  Put16(h, 0);
  return h;
}

// Fills in Length and Checksum. `checksumEnd` is where the reader's checksum
// stops for this header when it reads less than the whole header (0: the
// whole header).
void Finish(std::string& h, const HeadOverrides& head, size_t checksumEnd) {
  const size_t natural = h.size();
  const uint16_t length = head.Length ? *head.Length : static_cast<uint16_t>(natural);
  // A Length of 40 on a 50-byte header drops its last 10 bytes; a Length of 60 appends 10 zeros.
  // With KeepBytes only the stored field differs.
  if (head.Length && !head.KeepBytes) {
    // Never cut into the head itself: a Length below 7 is a property of the
    // stored field, the reader still takes seven bytes.
    h.resize(*head.Length < BLOCK_HEAD_SIZE ? size_t{BLOCK_HEAD_SIZE} : size_t{*head.Length}, '\0');
  }
  // Must come before the checksum, whose range includes offset 5.
  Set16(h, 5, length);
  size_t end = h.size();
  if (length < end) end = length;
  // The smallest of the three limits wins. An archive header with a 20-byte old comment has 33
  // bytes and Length 33, but checksumEnd 13 leaves only offsets 2 to 12 covered. An end of 2 or
  // less covers nothing and gives 0.
  if (checksumEnd != 0 && checksumEnd < end) end = checksumEnd;
  uint16_t sum = end > 2 ? HeaderChecksum(h.data() + 2, end - 2) : 0;
  if (head.BadChecksum) sum ^= 1;
  // Applied after the bit flip, so an explicit Checksum wins when both overrides are set.
  if (head.Checksum) sum = *head.Checksum;
  Set16(h, 0, sum);
}

// One size above 32 bits is enough, because EF_LARGE adds the high halves of both.
bool NeedsLarge(uint64_t packedSize, uint64_t size) {
  return (packedSize >> 32) != 0 || (size >> 32) != 0;
}

}  // namespace

uint16_t HeaderChecksum(const void* data, size_t size) {
  return static_cast<uint16_t>(~Crc32Update(0xFFFFFFFFu, data, size) & 0xFFFF);
}

uint32_t DataCrc32(const void* data, size_t size) {
  return ~Crc32Update(0xFFFFFFFFu, data, size);
}

std::string EncodeArchiveHeader(const ArchiveHeaderSpec& desc) {
  std::string h = BeginHead(BK_ARCHIVE, desc.Flags);
  Put16(h, desc.Reserved1);
  Put32(h, desc.Reserved2);
  const bool oldComment = (desc.Flags & AF_OLD_COMMENT) != 0;
  // Appended whether or not AF_OLD_COMMENT is set; the flag only decides whether the checksum
  // stops before these bytes.
  h += desc.OldComment;
  Finish(h, desc.Head, oldComment ? ARCHIVE_HEADER_SIZE : 0);
  return h;
}

std::string EntryNameField(const EntrySpec& desc) {
  // Replaces the bytes only: a WideName set beside it still raises EF_UNICODE in
  // EntryFlagsWritten.
  if (desc.NameField) return *desc.NameField;
  std::string field = desc.Name;
  if (!desc.WideName.empty()) {
    field.push_back('\0');
    field += EncodeWideName(desc.Name, desc.WideName);
  }
  return field;
}

uint16_t EntryFlagsWritten(const EntrySpec& desc, uint64_t packedLength) {
  if (desc.ExactFlags) return *desc.ExactFlags;
  uint16_t flags = desc.Flags;
  // The overrides count here too: Size = 1 << 32 with ten packed bytes sets EF_LARGE.
  const uint64_t packedSize = desc.PackedSize.value_or(packedLength);
  const uint64_t size = desc.Size.value_or(packedLength);
  if (NeedsLarge(packedSize, size)) flags |= EF_LARGE;
  if (!desc.WideName.empty()) flags |= EF_UNICODE;
  if (desc.Salt) flags |= EF_SALT;
  return flags;
}

std::string EncodeEntryHeader(const EntrySpec& desc, const std::string& packed) {
  const uint16_t flags = EntryFlagsWritten(desc, packed.size());
  const uint64_t packedSize = desc.PackedSize.value_or(packed.size());
  const uint64_t size = desc.Size.value_or(packed.size());
  // The defaults for Size and CRC describe the packed bytes, which is right only for data stored
  // as is. An entry with compressed or encrypted data has to set both itself.
  const uint32_t crc = desc.DataCrc ? *desc.DataCrc : DataCrc32(packed.data(), packed.size());
  const uint8_t version = desc.Version.value_or(
      desc.Method == METHOD_STORE ? uint8_t{VERSION_STORED} : uint8_t{VERSION_PACKED});
  const std::string field = EntryNameField(desc);
  const uint16_t nameLength =
      desc.NameLength ? *desc.NameLength : static_cast<uint16_t>(field.size());

  std::string h = BeginHead(desc.Kind, flags);
  Put32(h, static_cast<uint32_t>(packedSize));
  Put32(h, static_cast<uint32_t>(size));
  Put8(h, desc.HostSystem);
  Put32(h, crc);
  Put32(h, desc.ModTime);
  Put8(h, version);
  Put8(h, desc.Method);
  Put16(h, nameLength);
  Put32(h, desc.Attributes);
  // Tests the flag, not the sizes, so ExactFlags without EF_LARGE drops the high halves, and a
  // caller can set EF_LARGE for small sizes to reserve the eight bytes before a later patch.
  if (flags & EF_LARGE) {
    Put32(h, static_cast<uint32_t>(packedSize >> 32));
    Put32(h, static_cast<uint32_t>(size >> 32));
  }
  h += field;
  const std::string salt = desc.Salt.value_or(std::string());
  size_t fieldsEnd;  // end of the fields a reader takes
  // The salt comes last in a service header but before Extra in an entry. With EF_COMMENT an
  // entry's Extra therefore stays outside the checksum, while a service header is covered whole.
  if (desc.Kind == BK_SERVICE) {
    h += desc.Extra;
    h += salt;
    fieldsEnd = h.size();
  } else {
    h += salt;
    fieldsEnd = h.size();
    h += desc.Extra;
  }
  Finish(h, desc.Head, (flags & EF_COMMENT) ? fieldsEnd : 0);
  return h;
}

std::string EncodeEndHeader(const EndSpec& desc) {
  std::string h = BeginHead(BK_END, desc.Flags);
  if (desc.Flags & XF_DATA_CRC) Put32(h, desc.ArchiveCrc);
  h += desc.Extra;
  Finish(h, desc.Head, 0);
  return h;
}

std::string EncodeRawBlock(const RawBlockSpec& desc) {
  // Tests presence, not value: an AddSize of 0 still sets the flag and writes four bytes.
  const uint16_t flags =
      desc.AddSize ? static_cast<uint16_t>(desc.Flags | BF_ADD_SIZE) : desc.Flags;
  std::string h = BeginHead(desc.Kind, flags);
  if (desc.AddSize) Put32(h, *desc.AddSize);
  h += desc.Body;
  Finish(h, desc.Head, 0);
  return h;
}

ArchiveWriter::ArchiveWriter() {}

ArchiveWriter::ArchiveWriter(FILE* file) : File(file) {
  const off_t at = ftello(file);
  Start = at < 0 ? 0 : static_cast<uint64_t>(at);
}

void ArchiveWriter::Append(const void* data, size_t size) {
  if (size == 0) return;
  if (File == nullptr) {
    Buffer.append(static_cast<const char*>(data), size);
  } else if (Good && fwrite(data, 1, size, File) != size) {
    Good = false;
  }
  Pos += size;
}

void ArchiveWriter::WriteRaw(const void* data, size_t size) {
  Append(data, size);
}
void ArchiveWriter::WriteRaw(const std::string& bytes) {
  Append(bytes.data(), bytes.size());
}

std::string ArchiveWriter::Seal(const std::string& header, const uint8_t* reuse) const {
  if (OwnSealer == nullptr) return header;
  uint8_t salt[SALT_SIZE] = {};
  if (reuse != nullptr)
    memcpy(salt, reuse, SALT_SIZE);
  else if (OwnSealer->MakeSalt)
    OwnSealer->MakeSalt(OwnSealer->Context, salt);
  std::string body = header;
  body.resize((header.size() + 15) / 16 * 16, '\0');
  if (OwnSealer->Encrypt) {
    OwnSealer->Encrypt(OwnSealer->Context, salt, reinterpret_cast<uint8_t*>(&body[0]), body.size());
  }
  return std::string(reinterpret_cast<const char*>(salt), SALT_SIZE) + body;
}

void ArchiveWriter::Emit(const std::string& header) {
  WriteRaw(Seal(header));
}

void ArchiveWriter::WriteMarker() {
  Append(ARC_MARKER, ARC_MARKER_SIZE);
}

void ArchiveWriter::WriteArchiveHeader(const ArchiveHeaderSpec& desc) {
  WriteRaw(EncodeArchiveHeader(desc));  // never sealed: it says whether the rest is
}

void ArchiveWriter::WriteArchiveHeader(uint16_t flags) {
  ArchiveHeaderSpec desc;
  desc.Flags = flags;
  WriteArchiveHeader(desc);
}

void ArchiveWriter::WriteEntry(const EntrySpec& desc, const std::string& packed) {
  Emit(EncodeEntryHeader(desc, packed));
  // Written as given: sealing applies to headers, never to packed data.
  WriteRaw(packed);
}

void ArchiveWriter::WriteService(const EntrySpec& desc, const std::string& packed) {
  EntrySpec service = desc;
  service.Kind = BK_SERVICE;
  WriteEntry(service, packed);
}

void ArchiveWriter::WriteEnd(const EndSpec& desc) {
  Emit(EncodeEndHeader(desc));
}

void ArchiveWriter::WriteEnd(uint16_t flags) {
  EndSpec desc;
  desc.Flags = flags;
  WriteEnd(desc);
}

void ArchiveWriter::WriteRawBlock(const RawBlockSpec& desc, const std::string& dataAfter) {
  Emit(EncodeRawBlock(desc));
  WriteRaw(dataAfter);
}

uint64_t ArchiveWriter::WriteEntryHeader(const EntrySpec& desc) {
  const uint64_t at = Pos;
  const std::string bytes = Seal(EncodeEntryHeader(desc, std::string()));
  WriteRaw(bytes);
  Streamed.push_back({at, bytes.size(), OwnSealer != nullptr ? bytes.substr(0, SALT_SIZE) : ""});
  return at;
}

bool ArchiveWriter::PatchEntryHeader(uint64_t at, const EntrySpec& desc) {
  const StreamedHeader* first = nullptr;
  for (const StreamedHeader& header : Streamed)
    if (header.At == at) first = &header;
  if (first == nullptr) return false;
  const bool keepSalt = OwnSealer != nullptr && first->Salt.size() == SALT_SIZE;
  const std::string bytes =
      Seal(EncodeEntryHeader(desc, std::string()),
           keepSalt ? reinterpret_cast<const uint8_t*>(first->Salt.data()) : nullptr);
  if (bytes.size() != first->Size) return false;
  if (File == nullptr) {
    Buffer.replace(static_cast<size_t>(at), bytes.size(), bytes);
    return true;
  }
  if (!Good) return false;
  const off_t back = ftello(File);
  if (back < 0 || fseeko(File, static_cast<off_t>(Start + at), SEEK_SET) != 0 ||
      fwrite(bytes.data(), 1, bytes.size(), File) != bytes.size() ||
      fseeko(File, back, SEEK_SET) != 0) {
    Good = false;
    return false;
  }
  return true;
}

bool ArchiveWriter::Truncate(uint64_t at) {
  if (at > Pos) return false;
  if (File == nullptr) {
    Buffer.resize(static_cast<size_t>(at));
  } else if (!Good || fflush(File) != 0 ||
             ftruncate(fileno(File), static_cast<off_t>(Start + at)) != 0 ||
             fseeko(File, static_cast<off_t>(Start + at), SEEK_SET) != 0) {
    Good = false;
    return false;
  }
  Pos = at;
  while (!Streamed.empty() && Streamed.back().At >= at) Streamed.pop_back();
  return true;
}

void ArchiveWriter::SealHeaders(const HeaderSealer* sealer) {
  OwnSealer = sealer;
}

EntrySpec StoredFile(const std::string& name, const std::string& data) {
  EntrySpec desc;
  desc.Name = name;
  // Fixed from the plain data, so both stay right if the caller passes WriteEntry other packed
  // bytes, such as encrypted ones.
  desc.Size = data.size();
  desc.DataCrc = DataCrc32(data.data(), data.size());
  return desc;
}

EntrySpec DirectoryEntry(const std::string& name) {
  EntrySpec desc;
  desc.Name = name;
  desc.Flags = EF_DIRECTORY;
  // Unix mode 040755: a directory with rwxr-xr-x.
  desc.Attributes = 0x41ED;
  return desc;
}

std::string SimpleArchive(const std::vector<std::pair<std::string, std::string>>& files,
                          uint16_t archiveFlags) {
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(archiveFlags);
  for (const auto& file : files) w.WriteEntry(StoredFile(file.first, file.second), file.second);
  w.WriteEnd(0);
  return w.Bytes();
}

std::string MakeSelfExtracting(const std::string& module, const std::string& archive) {
  // The marker ends up at offset module.size().
  return module + archive;
}

}  // namespace pack
