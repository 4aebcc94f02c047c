// Helpers for the archive tests: an archive built by the writer, written to a
// temporary file and opened as an Archive, with the console captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/archive.h"
#include "base/error_state.h"
#include "pack/archive_writer.h"
#include "support/run_process.h"

namespace archtest {

// Opens `bytes` as an archive file; stderr is captured from construction to
// TakeErr(). The error state starts afresh.
class OpenedArchive {
 public:
  explicit OpenedArchive(const std::string& bytes, char* password = nullptr)
      : Arc(new Archive(password)) {
    ErrState.Reset();
    const std::string path = Dir / "arc.vok";
    voktest::WriteFile(path, bytes);
    Opened = Arc->Open(path.c_str(), nullptr, false);
    testing::internal::CaptureStderr();
    capturing_ = true;
  }
  ~OpenedArchive() {
    if (capturing_) testing::internal::GetCapturedStderr();
  }
  std::string TakeErr() {
    capturing_ = false;
    return testing::internal::GetCapturedStderr();
  }

  voktest::TempDir Dir;
  std::unique_ptr<Archive> Arc;
  bool Opened = false;

 private:
  bool capturing_ = false;
};

// Marker, archive header with `flags`, then `body`.
inline std::string ArchiveWith(const std::string& body, uint16_t flags = 0) {
  pack::ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(flags);
  w.WriteRaw(body);
  return w.Bytes();
}

inline std::string Entry(const pack::EntrySpec& desc, const std::string& data) {
  pack::ArchiveWriter w;
  w.WriteEntry(desc, data);
  return w.Bytes();
}

inline std::string Service(const pack::EntrySpec& desc, const std::string& data) {
  pack::ArchiveWriter w;
  w.WriteService(desc, data);
  return w.Bytes();
}

inline std::string End(uint16_t flags = 0) {
  pack::ArchiveWriter w;
  w.WriteEnd(flags);
  return w.Bytes();
}

inline std::string Raw(const pack::RawBlockSpec& desc) {
  return pack::EncodeRawBlock(desc);
}

}  // namespace archtest
