// The archive comment of vokpack: a "CMT" service block before the first
// entry.
//
// The block is an entry-shaped header named "CMT" whose data is the comment
// text, stored or packed by the LZ encoder when that is smaller. The text is
// 8-bit as the file holds it, or UTF-16LE under SF_WIDE_TEXT in the block's
// attributes: with --comment-utf16 the file is taken as UTF-16LE, and a file
// that opens with a UTF-16 byte-order mark (FF FE little-endian, FE FF
// big-endian) is taken as UTF-16 in any case. The mark itself is not stored,
// a big-endian file is turned little-endian, and a last odd byte is dropped.
// The module shows wide text as UTF-8.
#pragma once

#include <stddef.h>

#include <string>

#include "pack/archive_writer.h"

namespace pack {

// The largest comment file taken; a comment is text for the console.
enum { COMMENT_FILE_MAX = 1 << 20 };

struct CommentBlock {
  EntrySpec Spec;
  std::string Data;  // the packed (or stored) bytes behind the header
};

// The text as the block stores it, from the file's bytes. `wide` tells
// whether it is UTF-16LE.
std::string CommentText(const std::string& fileBytes, bool utf16, bool* wide);

// The service block for `text`: packed at `level` (0 stores) when that is
// smaller. `modTime` is the block's DosTime.
CommentBlock MakeCommentBlock(const std::string& text, bool wide, int level, uint32_t modTime);

// Reads `path` and writes its comment block; false with `error` set when the
// file cannot be read or is too large. With a `password` the block's data is
// encrypted (pack/entry_encryption.h).
bool WriteComment(ArchiveWriter& writer, const std::string& path, bool utf16, int level,
                  uint32_t modTime, std::string& error, const char* password = nullptr);

}  // namespace pack
