// PackedStream: the one channel between an archive and the decoders.
//
// On the way in it limits reading to the entry's packed size, follows the entry
// into the next volume, keeps the per-volume CRC-32 of the packed bytes and
// decrypts; on the way out it writes to the output file or to a memory buffer
// (or nowhere, when testing), keeps the CRC-32 of the unpacked bytes and counts
// them. The decoders see only ReadPacked and WriteUnpacked.
//
// The archive side is reached through PackedSource, so that this layer does not
// depend on the archive layer; tests and fuzz targets read from memory instead
// (SetMemoryInput).
#pragma once

#include <stdint.h>

#include "crypto/data_cipher.h"

class File;
class PackedStream;

// What the stream needs of the archive it reads from. The archive layer
// implements it for an open archive.
class PackedSource {
 public:
  virtual ~PackedSource() {}
  // File::Read on the current volume: the count got, -1 when the file is not open.
  virtual int ReadSource(uint8_t* buf, int count) = 0;
  // Whether the header that decides the packed CRC (the stream's CrcHeader, or
  // the archive's current entry) has EF_SPLIT_AFTER.
  virtual bool SourceSplitAfter(const PackedStream& stream) const = 0;
  // Archive::MergeNextVolume: checks this volume's packed CRC, opens the next
  // volume and sets PackedLeft, ContinuesNextVolume and PackedCrc afresh.
  virtual bool SourceNextVolume(PackedStream& stream, bool showName, char command) = 0;
  // HeadPos of the block last read, for the progress display.
  virtual int64_t SourceHeadPos() const = 0;
  // The archive is one volume of a set (no percentage is shown then).
  virtual bool SourceIsVolume() const = 0;
};

// Takes the unpacked bytes in place of the output file, piece by piece as
// the decoder hands them out: the extraction collects an entry decoded ahead
// of its output this way and writes the same pieces later.
class UnpackedSink {
 public:
  virtual ~UnpackedSink() {}
  virtual void TakeUnpacked(const uint8_t* data, int length) = 0;
};

class PackedStream {
 public:
  PackedStream() { Reset(); }

  void Reset();
  void Attach(PackedSource* source, File* output);
  void SetDecryption(int version, const char* password, const uint8_t* salt);
  void SetMemoryOutput(uint8_t* buffer, uint32_t size);
  // Test and fuzz input: packed bytes come from memory, `size` of them.
  void SetMemoryInput(const uint8_t* data, int64_t size);

  int ReadPacked(uint8_t* buffer, int count);
  void WriteUnpacked(const uint8_t* buffer, int length);
  void ShowProgress(int64_t current, int64_t total);
  void CopyStored(int64_t unpackedSize);

  PackedSource* SourceArchive;
  File* OutputFile;
  // When set, the bytes go here instead of OutputFile.
  UnpackedSink* Sink;
  int64_t PackedLeft;
  bool ContinuesNextVolume;
  const void* CrcHeader;  // header whose EF_SPLIT_AFTER decides the packed CRC; null: the current entry
  bool OutputToMemory;
  uint8_t* MemoryOut;
  uint32_t MemoryOutLeft;
  bool NoOutput;
  bool SkipUnpackedCrc;
  bool ShowPercent;
  int PercentShown;
  char CommandLetter;
  int64_t ArchiveSize;
  int64_t AllArchivesSize;
  int64_t DoneArchivesSize;
  int64_t PackedRead;
  int64_t UnpackedWritten;
  uint32_t PackedCrc;
  uint32_t UnpackedCrc;
  int DataEncryption;
  DataCipher Cipher;

  const uint8_t* MemoryIn;  // memory input, null when reading from SourceArchive
  int64_t MemoryInLeft;
};
