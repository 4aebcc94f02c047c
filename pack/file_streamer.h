// FileStreamer: one item of the walk into its entry.
//
// A file streams through one fixed buffer: the header goes out first with
// the size seen at the walk, the data follows with its CRC-32 computed on
// the way (through the filter and the entry coder when it is packed, through
// the cipher when it is encrypted), and the header is patched with the CRC
// and the packed size afterwards. The header's layout (EF_LARGE) is fixed
// before the packed size is known, for the largest size the entry may end
// with, so that the patch keeps its length. A file whose size changed in
// between stops the run, since its header would lie.
//
// Packing gives up as soon as the packed bytes reach the plan's limit: the
// entry is cut off again and the file stored instead. A file that a worker
// packed ahead (ParallelEncoder) is written out from memory instead of read.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/entry_coder.h"
#include "pack/entry_encryption.h"
#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "pack/pack_options.h"
#include "pack/pack_password.h"
#include "pack/pack_report.h"
#include "pack/parallel_packer.h"
#include "pack/ppm_encoder.h"
#include "pack/run_read_ahead.h"
#include "pack/solid_run_plan.h"
#include "pack/tree_walk.h"

namespace pack {

enum { PACK_BUFFER_SIZE = 1 << 20 };

class FileStreamer {
 public:
  // `password` is used once EncryptEntries is called; it must outlive the
  // streamer.
  FileStreamer(const PackOptions& options, PackReport& report, const PackPassword& password);
  FileStreamer(const FileStreamer&) = delete;
  FileStreamer& operator=(const FileStreamer&) = delete;

  // The read buffer, PACK_BUFFER_SIZE bytes, lent for the coder trials.
  uint8_t* Buffer() { return Buf.get(); }
  // The PPM encoder, null at -m0 and without --ppm or --method auto.
  PpmEncoder* Ppm() { return PpmCoder.get(); }
  const PpmEncodeOptions& PpmOptions() const { return PpmSettings; }
  void EncryptEntries() { Encrypt = true; }
  // With --ppm, the LZ encoder for the files the plan codes with LZ.
  void AddLz();
  // Files packed ahead by workers; null when there are none. When they
  // pack every file of `items`, the streamer's own LZ encoder goes.
  void TakeFrom(ParallelEncoder* parallel, const std::vector<PackItem>& items);
  // For a solid LZ run on several threads: the files read ahead of the
  // writer into the encoder's stretch parser (run_read_ahead.h); null
  // otherwise. The caller keeps it while the entries are written, and ends
  // it before `items` go.
  std::unique_ptr<RunReadAhead> StartReadAhead(const std::vector<PackItem>& items,
                                               const SolidRunPlan& plan);

  void WriteDirectory(ArchiveWriter& writer, const PackItem& item) const;
  // The file at `index` of the walk: packed when a level above 0 asks for it
  // and the data shrinks, stored otherwise. At -m0 every file after the
  // first carries EF_SOLID, as nothing is carried over either way. False,
  // reported, when the run must stop.
  bool WriteFile(ArchiveWriter& writer, const PackItem& item, size_t index, SolidRunPlan& plan,
                 bool firstFile, bool lastFile);
  // The run salt goes once nothing more is encrypted.
  void WipeSalt();

 private:
  enum Outcome { STREAM_DONE, STREAM_EXPANDED, STREAM_FAILED };
  // One entry on its way: what the reading and coding have come to.
  struct Streamed {
    uint32_t Crc = 0xFFFFFFFFu;
    uint64_t Count = 0;    // bytes read
    uint64_t Written = 0;  // packed bytes written
    bool Expanded = false;
    bool ReadFailed = false;  // read ahead: the file could not be opened or read
    int ReadErrno = 0;
    bool Unfinished = false;  // read ahead: the coder never got the file's end
  };

  // Streams the file behind its header and patches the header. With `limit`
  // 0 the file is stored; otherwise it is packed, and packing gives up
  // (STREAM_EXPANDED) as soon as the packed bytes reach `limit`. `ready`:
  // the file as a worker packed it (a non-solid entry).
  Outcome Stream(ArchiveWriter& writer, const PackItem& item, size_t index,
                 const SolidRunPlan& plan, bool solid, uint64_t limit,
                 const EncodedFile* ready = nullptr);
  bool OpenSource(const PackItem& item, const EncodedFile* ready, FILE*& in, Outcome& early);
  bool BeginEntry(const PackItem& item, bool solid, uint64_t limit, EntrySpec& desc);
  void Pump(ArchiveWriter& writer, const PackItem& item, FILE* in, uint64_t limit,
            const EncodedFile* ready, Streamed& s);
  void PumpAhead(ArchiveWriter& writer, const PackItem& item, size_t index, Streamed& s);
  void FeedReady();
  Outcome EndData(ArchiveWriter& writer, const PackItem& item, FILE* in, uint64_t limit,
                  const EncodedFile* ready, Streamed& s);
  Outcome Seal(ArchiveWriter& writer, uint64_t at, EntrySpec& desc, Streamed& s);

  // Writes out what the encoder has made so far; the count written.
  uint64_t Drain(ArchiveWriter& writer);
  // Packed bytes of the current entry, encrypted on the way when it is.
  void Output(ArchiveWriter& writer, const uint8_t* data, size_t n);
  static EntrySpec BaseSpec(const PackItem& item);

  const PackOptions& Options;
  PackReport& Report;
  const PackPassword& Password;
  std::unique_ptr<uint8_t[]> Buf;
  bool Packing = false;                  // a level above 0: files are packed where it pays
  int Threads = 1;                       // --threads, or the online processors
  bool RunEndsHere = false;              // no entry after the one packed continues its run
  std::unique_ptr<LzEncoder> Lz;         // null at -m0, and with --ppm unless AddLz
  std::unique_ptr<PpmEncoder> PpmCoder;  // null at -m0 and without --ppm or --method auto
  PpmEncodeOptions PpmSettings;
  std::unique_ptr<EntryCoder> Coder;
  ParallelEncoder* Parallel = nullptr;  // file by file on several threads; else null
  RunReadAhead* Ahead = nullptr;        // a solid LZ run on several threads; else null

  FilterRecordWriter Records;   // the stream's filter programs
  FilterFeeder Feeder;          // the current file through its filter
  std::vector<uint8_t> Packed;  // the encoder's output, written out after each read
  bool Encrypt = false;         // --password or --password-file
  bool Encrypting = false;      // the entry being streamed is encrypted
  DataEncryptor Encryptor;
  uint8_t RunSalt[SALT_SIZE] = {};  // the salt of the current solid run's entries
  bool RunSaltMade = false;
  std::vector<uint8_t> Encrypted;  // encrypted bytes on their way out
};

}  // namespace pack
