// The archive comment block: text detection, packing, the service header.
#include "pack/comment_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <utility>
#include <vector>

#include "pack/entry_encryption.h"
#include "pack/lz_encoder.h"

namespace pack {

namespace {

const char* const COMMENT_NAME = "CMT";

bool StartsWith(const std::string& s, const char* prefix, size_t n) {
  return s.size() >= n && memcmp(s.data(), prefix, n) == 0;
}

}  // namespace

std::string CommentText(const std::string& fileBytes, bool utf16, bool* wide) {
  const bool little = StartsWith(fileBytes, "\xFF\xFE", 2);
  const bool big = StartsWith(fileBytes, "\xFE\xFF", 2);
  *wide = utf16 || little || big;
  if (!*wide) return fileBytes;
  const size_t from = little || big ? 2 : 0;
  const size_t units = (fileBytes.size() - from) / 2;
  std::string text = fileBytes.substr(from, units * 2);
  if (big)
    for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

CommentBlock MakeCommentBlock(const std::string& text, bool wide, int level, uint32_t modTime) {
  CommentBlock block;
  EntrySpec& desc = block.Spec;
  desc.Kind = BK_SERVICE;
  desc.Name = COMMENT_NAME;
  desc.HostSystem = HOST_UNIX;
  desc.ModTime = modTime;
  desc.Attributes = wide ? uint32_t(SF_WIDE_TEXT) : 0u;
  desc.Size = text.size();
  desc.DataCrc = DataCrc32(text.data(), text.size());
  desc.Method = METHOD_STORE;
  block.Data = text;
  if (level > 0 && !text.empty()) {
    LzEncoder encoder(level);
    std::vector<uint8_t> packed;
    encoder.BeginEntry(false, &packed);
    encoder.Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    encoder.Finish();
    if (packed.size() < text.size()) {
      desc.Method = static_cast<uint8_t>('0' + level);
      desc.Version = VERSION_PACKED;
      block.Data.assign(reinterpret_cast<const char*>(packed.data()), packed.size());
    }
  }
  desc.PackedSize = block.Data.size();
  return block;
}

bool WriteComment(ArchiveWriter& writer, const std::string& path, bool utf16, int level,
                  uint32_t modTime, std::string& error, const char* password) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read comment '" + path + "': " + strerror(errno);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    bytes.append(buffer, n);
    if (bytes.size() > COMMENT_FILE_MAX) break;
  }
  const bool failed = ferror(in) != 0;
  const int readErrno = errno;
  fclose(in);
  if (failed) {
    error = "cannot read comment '" + path + "': " + strerror(readErrno);
    return false;
  }
  if (bytes.size() > COMMENT_FILE_MAX) {
    error = "comment '" + path + "' is larger than " + std::to_string(COMMENT_FILE_MAX) + " bytes";
    return false;
  }
  bool wide = false;
  const std::string text = CommentText(bytes, utf16, &wide);
  CommentBlock block = MakeCommentBlock(text, wide, level, modTime);
  if (password != nullptr && !block.Data.empty() &&
      !EncryptEntryData(password, block.Spec, block.Data)) {
    error = "cannot get random bytes for the salts";
    return false;
  }
  writer.WriteService(block.Spec, block.Data);
  return true;
}

}  // namespace pack
