// Archive: an open VOK archive, a File plus the state of its block chain.
//
// The archive may begin anywhere in the first quarter megabyte of its file (a
// self-extracting program carries it behind its own image); PayloadOffset is
// where its marker was found. The object keeps the decoded archive header and
// the flags taken from it, and the decoded header of the block last read
// together with the positions of that block (HeadPos) and of the next one
// (FollowPos). Consumers walk the chain in one pattern: ReadNextHeader, look
// at CurrentKind and the record of that kind, SkipToFollowing, repeat until
// ReadNextHeader returns 0.
//
// Every header value is untrusted: the reader checks lengths against the
// fixed fields of each kind and the next position against overflow before
// anything moves, and a header that fails those checks ends the walk as a
// corrupt header.
//
// The packed data of entries reaches the decode layer through Source, an
// adapter implementing PackedSource on this archive.
#pragma once

#include <stdint.h>

#include "archive/blocks.h"
#include "crypto/data_cipher.h"
#include "decode/packed_stream.h"
#include "platform/file.h"

class Archive;

// PackedSource over an Archive: the decode layer reads the current volume
// and crosses into the next one through it.
class ArchiveSource : public PackedSource {
 public:
  explicit ArchiveSource(Archive* owner) : Owner(owner) {}
  int ReadSource(uint8_t* buf, int count) override;
  bool SourceSplitAfter(const PackedStream& stream) const override;
  bool SourceNextVolume(PackedStream& stream, bool showName, char command) override;
  int64_t SourceHeadPos() const override;
  bool SourceIsVolume() const override;

  Archive* Owner;
};

// The buffer is this large, and its last 16 bytes are not filled: a marker is
// found when it begins from offset 7 up to 262,128 of the file.
// The build sets VOK_SCAN_BUFFER_SIZE (see CMakeLists.txt); 0x40000 is the
// format's window.
#ifndef VOK_SCAN_BUFFER_SIZE
#define VOK_SCAN_BUFFER_SIZE 0x40000
#endif
enum { SCAN_BUFFER_SIZE = VOK_SCAN_BUFFER_SIZE };

// A password buffer: what the prompt keeps of a typed line and its zero.
enum { PASSWORD_MAX = 128 };

class Archive : public File {
 public:
  // `password` is the run's buffer of PASSWORD_MAX bytes: a password typed
  // for encrypted headers stays there for the rest of the run. Null gives the
  // archive a buffer of its own.
  explicit Archive(char* password);
  ~Archive() override;

  // Finds the marker (at offset 0, or scanned for from offset 7), reads and
  // checks the archive header, sets the flags and notes a leading comment.
  // The file is left at the first block after the archive header.
  bool Identify(bool acceptBadHeader);
  // Identify, or "\nERROR: Bad archive %s\n" and the end of the program.
  void IdentifyOrExit(bool acceptBadHeader);

  // Reads the header at the current position; the header size, or 0 when no
  // usable header could be read.
  int ReadNextHeader();
  void SkipToFollowing();
  // Reads on to the next block of `kind` (stops at the end block unless the
  // end block is what is sought); the header size or 0.
  int FindBlockOfKind(int kind);
  // Reads on to the service block named exactly `name`, through entries and
  // end blocks; the header size or 0.
  int SearchService(const char* name);

  bool EntryIsDirectory() const;
  bool EntryIsLabel() const;
  // Attributes of foreign hosts become 0x10 for a directory, 0x20 otherwise.
  void MapEntryAttributes();

  // Service data and comments.
  bool ReadServiceData(DynArray<uint8_t>& out);
  int ReadCommentText(DynArray<uint8_t>& out);
  bool FetchComment(DynArray<uint8_t>& out);
  void DisplayComment();

  // Closes this volume and opens the next one, positioned at the
  // continuation of a split entry (volumes.cpp). The next name comes from
  // AdvanceVolumeName (platform/volume_name.h).
  bool MergeNextVolume(PackedStream* stream, bool showName, char command);

  DataCipher HeaderCipher;
  uint8_t HeaderSalt[SALT_SIZE];
  PackedStream DataStream;
  char* Password;
  char OwnPassword[PASSWORD_MAX];
  int CurrentKind = 0;
  BlockHead LastHead;
  ArchiveHeader ArcHeader;
  EntryHeader Entry;
  EndHeader End;
  ServiceHeader Service;
  int64_t HeadPos = 0;
  int64_t FollowPos = 0;
  bool IsSolid = false;
  bool IsVolume = false;
  bool HasComment = false;
  bool HeadersEncrypted = false;
  uint32_t PayloadOffset = 0;
  uint16_t ComputedChecksum = 0;

  ArchiveSource Source;
  // Set while Identify looks ahead for a comment: the walk that follows reads
  // the same headers again and reports their faults once.
  bool QuietReading = false;

 private:
  // ReadServiceData's unpacking, by a second reader when the data is split.
  bool ReadSplitServiceData(DynArray<uint8_t>& out);
  bool UnpackServiceData(DynArray<uint8_t>& out);
  // The corrupt-header path of the reader: message with an empty name,
  // XC_BADCRC, and 0 for the caller to return.
  int CorruptHeader();
};

// Restores a file position when it goes out of scope.
class PositionGuard {
 public:
  explicit PositionGuard(File* target) : Target(target), SavedPos(target->Tell()) {}
  ~PositionGuard() { Target->Seek(SavedPos, SEEK_FROM_START); }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

  File* Target;
  int64_t SavedPos;
};

// "\nInsert disk with NAME" and the question Continue/Quit, asked when the
// next volume of a set is there but cannot be opened (volumes.cpp). True to
// try the volume again; false for Quit, and at the end of standard input,
// where asking again could never get another answer.
bool AskNextDisk(const char* name);
