// FileStreamer: open, read, CRC, filter and code, encrypt, patch; the stored
// fallback when packing does not pay.
#include "pack/file_streamer.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "crypto/crc32.h"

namespace pack {

static_assert(int(CODER_TRIAL_BYTES) <= int(PACK_BUFFER_SIZE), "a trial reads into the buffer");

FileStreamer::FileStreamer(const PackOptions& options, PackReport& report,
                           const PackPassword& password)
    : Options(options),
      Report(report),
      Password(password),
      Buf(new uint8_t[PACK_BUFFER_SIZE]),
      Packing(options.Level > 0) {
  Threads = Options.Threads > 0 ? Options.Threads : OnlineProcessors();
  if (Packing && Options.Method != METHOD_PPM) Lz.reset(new LzEncoder(Options.Level, Threads));
  PpmSettings.Order = Options.PpmOrder;
  PpmSettings.Megabytes = Options.PpmMemoryMb;
  if (Packing && Options.Method != METHOD_LZ) PpmCoder.reset(new PpmEncoder(&Packed));
  Coder.reset(new EntryCoder(Lz.get(), PpmCoder.get(), &Packed, PpmSettings));
}

void FileStreamer::AddLz() {
  if (Lz || !Packing) return;
  Lz.reset(new LzEncoder(Options.Level, Threads));
  Coder.reset(new EntryCoder(Lz.get(), PpmCoder.get(), &Packed, PpmSettings));
}

void FileStreamer::TakeFrom(ParallelEncoder* parallel, const std::vector<PackItem>& items) {
  Parallel = parallel;
  if (Parallel == nullptr || !Lz) return;
  for (const PackItem& item : items)
    if (!item.IsDirectory && item.Size > 0 && !IsParallelJob(item)) return;
  // The workers pack every file: the writer's own encoder would sit idle.
  Lz.reset();
  Coder.reset(new EntryCoder(nullptr, PpmCoder.get(), &Packed, PpmSettings));
}

std::unique_ptr<RunReadAhead> FileStreamer::StartReadAhead(const std::vector<PackItem>& items,
                                                           const SolidRunPlan& plan) {
  // Small files end long before a stretch does: without reading ahead the
  // writer would wait for each file's stretch in turn.
  if (!Lz || !plan.Solid() || Threads <= 1 || Options.Method != METHOD_LZ) return nullptr;
  Lz->SetFedAhead(true);
  // Openers for half the threads, at most 4: on a tree of small files the
  // filter choices then keep ahead of the workers (they wait on the
  // reader most of the time, so they take little from the workers).
  const int openers = std::min(std::max(Threads / 2, 1), 4);
  std::unique_ptr<RunReadAhead> ahead(new RunReadAhead(Options, items, Lz->Parser(), openers));
  Ahead = ahead.get();
  return ahead;
}

void FileStreamer::WriteDirectory(ArchiveWriter& writer, const PackItem& item) const {
  EntrySpec desc = BaseSpec(item);
  desc.Flags |= EF_DIRECTORY;
  writer.WriteEntry(desc, std::string());
}

bool FileStreamer::WriteFile(ArchiveWriter& writer, const PackItem& item, size_t index,
                             SolidRunPlan& plan, bool firstFile, bool lastFile) {
  if (!Packing || item.Size == 0) {
    const bool solid = plan.Solid() && !firstFile && !Packing;
    return Stream(writer, item, index, plan, solid, 0) == STREAM_DONE;
  }
  const uint64_t start = writer.Position();
  const uint64_t doneBefore = Report.Done();
  const bool continuing = plan.Continuing();
  const uint64_t limit = plan.Limit(item, lastFile);
  RunEndsHere = !plan.Solid() || lastFile;
  std::unique_ptr<EncodedFile> ready;
  if (Parallel != nullptr && IsParallelJob(item)) ready = Parallel->Take();
  const Outcome packed = Stream(writer, item, index, plan, continuing, limit, ready.get());
  if (packed == STREAM_FAILED) return false;
  if (packed == STREAM_DONE) {
    plan.FilePacked();
    return true;
  }
  if (!writer.Truncate(start)) {
    Report.WriteFailed();
    return false;
  }
  Report.Rewind(doneBefore);
  plan.FileStored();
  return Stream(writer, item, index, plan, false, 0) == STREAM_DONE;
}

void FileStreamer::WipeSalt() {
  explicit_bzero(RunSalt, sizeof RunSalt);
}

FileStreamer::Outcome FileStreamer::Stream(ArchiveWriter& writer, const PackItem& item,
                                           size_t index, const SolidRunPlan& plan, bool solid,
                                           uint64_t limit, const EncodedFile* ready) {
  FILE* in = nullptr;
  Outcome early = STREAM_FAILED;
  // Read ahead, the file is opened and read by RunReadAhead.
  const bool ahead = limit != 0 && ready == nullptr && Ahead != nullptr;
  if (!ahead && !OpenSource(item, ready, in, early)) return early;
  EntrySpec desc = BaseSpec(item);
  if (limit != 0 && ready == nullptr) {
    Coder->BeginEntry(plan.UsePpm()[index], solid, plan.PpmMayFollow(index));
    // The filter records refer to the programs the stream has seen.
    if (!solid) Records.Reset();
    Feeder.Context = Coder.get();
    Feeder.EmitRecord = EntryCoder::EmitRecord;
    Feeder.EmitData = EntryCoder::EmitData;
    // A new run is read anew from this file on.
    if (ahead && !solid) Ahead->Restart(index);
  }
  if (!BeginEntry(item, solid, limit, desc)) {
    if (in != nullptr) fclose(in);
    return STREAM_FAILED;
  }
  const uint64_t at = writer.WriteEntryHeader(desc);
  Streamed s;
  if (ahead) {
    PumpAhead(writer, item, index, s);
  } else {
    Pump(writer, item, in, limit, ready, s);
  }
  const Outcome end = EndData(writer, item, in, limit, ready, s);
  if (end != STREAM_DONE) return end;
  return Seal(writer, at, desc, s);
}

// The failures in the order the reading meets them; nothing is written for a
// file that is to be stored.
bool FileStreamer::OpenSource(const PackItem& item, const EncodedFile* ready, FILE*& in,
                              Outcome& early) {
  early = STREAM_FAILED;
  if (ready == nullptr) {
    in = fopen(item.SourcePath.c_str(), "rb");
    return in != nullptr || Report.Refuse("cannot read '" + item.SourcePath + "': " + Errno());
  }
  if (ready->CoderFailed) {
    return Report.Refuse("internal error: the PPM encoder failed on '" + item.SourcePath + "'");
  }
  if (ready->OpenFailed || ready->ReadFailed) {
    errno = ready->Errno;
    return Report.Refuse("cannot read '" + item.SourcePath + "': " + Errno());
  }
  if (!ready->Expanded) return true;
  early = STREAM_EXPANDED;
  return false;
}

// The entry's header fields as far as they are known before the data.
bool FileStreamer::BeginEntry(const PackItem& item, bool solid, uint64_t limit, EntrySpec& desc) {
  const bool pack = limit != 0;
  if (solid) desc.Flags |= EF_SOLID;
  if (pack) {
    desc.Flags |= EF_DICT_4M;
    desc.Method = static_cast<uint8_t>('0' + Options.Level);
    desc.Version = VERSION_PACKED;
  }
  // An empty file has no data to hide and is not marked encrypted.
  Encrypting = Encrypt && item.Size > 0;
  if (Encrypting) {
    // One salt per solid run: the entries that continue a run take the
    // salt of the run's first encrypted entry, so the module derives one
    // key for the run and its cache serves the rest. Each entry is still
    // its own CBC chain from the same vector (the trade: entries of a run
    // share key and vector). An entry that starts a run, and every entry
    // outside solid runs, gets a fresh salt.
    if (!solid || !RunSaltMade) {
      if (!MakeSalt(RunSalt)) return Report.Refuse("cannot get random bytes for the salts");
      RunSaltMade = true;
    }
    desc.Flags |= EF_ENCRYPTED;
    desc.Salt = std::string(reinterpret_cast<const char*>(RunSalt), SALT_SIZE);
    desc.Version = VERSION_PACKED;
    Encryptor.Begin(Password.Text(), RunSalt);
  }
  // The packed size is not known yet: the layout is fixed for the largest
  // the entry may end with, so that the patch keeps its length.
  desc.Size = item.Size;
  desc.PackedSize = (limit > item.Size ? limit : item.Size) + (Encrypting ? 15 : 0);
  desc.ExactFlags = EntryFlagsWritten(desc, 0);
  return true;
}

void FileStreamer::Pump(ArchiveWriter& writer, const PackItem& item, FILE* in, uint64_t limit,
                        const EncodedFile* ready, Streamed& s) {
  const bool pack = limit != 0;
  if (ready != nullptr) {
    s.Crc = ~ready->Crc;
    s.Count = ready->Count;
    Report.Read(s.Count);
    Output(writer, ready->Packed.data(), ready->Packed.size());
    s.Written = ready->Packed.size();
    Report.Progress(item);
  }
  size_t n;
  while (in != nullptr && (n = fread(Buf.get(), 1, PACK_BUFFER_SIZE, in)) > 0) {
    s.Crc = Crc32Update(s.Crc, Buf.get(), n);
    s.Count += n;
    Report.Read(n);
    if (pack) {
      if (s.Count == n) {
        // The filter is chosen on the file's first buffer.
        FilterPlan plan;
        if (!PlanFilter(Options.Filter, Options.FilterArg, Buf.get(), int64_t(n), plan)) plan = {};
        Feeder.Begin(plan, &Records);
      }
      Feeder.Add(Buf.get(), n);
      s.Written += Drain(writer);
      if (s.Written >= limit) {
        s.Expanded = true;
        break;
      }
    } else {
      Output(writer, Buf.get(), n);
      s.Written += n;
    }
    Report.Progress(item);
    if (!writer.Ok()) break;
  }
}

// The file as read ahead: the oldest stretches are coded while too many wait,
// else more is read, until the file is read and its tokens are coded.
void FileStreamer::PumpAhead(ArchiveWriter& writer, const PackItem& item, size_t index,
                             Streamed& s) {
  const AheadFile& got = Ahead->File(index);
  FeedReady();
  while (!got.Finished && writer.Ok()) {
    if (!(Lz->Backlogged() && Lz->TakeWaiting()) && !Ahead->ReadPiece()) break;
    Lz->Advance(0);
    s.Written += Drain(writer);
    Report.Progress(item);
  }
  if (!got.Finished || got.OpenFailed) s.Unfinished = true;
  if (!got.Finished && !writer.Ok()) return;  // reported as such
  if (!got.Finished || got.OpenFailed || got.ReadFailed) {
    s.ReadFailed = true;
    s.ReadErrno = got.Errno;
    return;
  }
  s.Crc = ~got.Crc;
  s.Count = got.Count;
  Report.Read(s.Count);
  Lz->Advance(size_t(s.Count));
  FeedReady();
  // The stretch that holds the file's end is parsed by a worker once it is
  // full: the writer fills it (and those after it, for the other workers)
  // while it waits, rather than wait for the stretch alone or parse it on
  // its own thread.
  while (!Lz->EntryTokensCoded() && writer.Ok()) {
    if (Lz->Backlogged()) {
      Lz->TakeWaiting();
    } else if (!Ahead->ReadPiece()) {
      break;  // the run's end: Finish waits for its last stretch
    }
    Lz->Advance(0);
    s.Written += Drain(writer);
    Report.Progress(item);
  }
}

// A file read ahead long before its turn is coded from tokens already
// parsed, with no reading in between: what the reader has queued meanwhile
// goes to the parser first, or the workers would run dry while the writer
// codes (and the reader would stop at its full queue).
void FileStreamer::FeedReady() {
  while (!Lz->Backlogged() && Ahead->ReadPiece(false)) {
  }
}

// Closes the source and the coder; STREAM_DONE when the data is complete.
FileStreamer::Outcome FileStreamer::EndData(ArchiveWriter& writer, const PackItem& item, FILE* in,
                                            uint64_t limit, const EncodedFile* ready, Streamed& s) {
  const bool readError = s.ReadFailed || (in != nullptr && ferror(in) != 0);
  const int readErrno = s.ReadFailed ? s.ReadErrno : errno;
  if (in != nullptr) fclose(in);
  // Read ahead, a file not read to its end has no entry end among the tokens.
  if (limit != 0 && ready == nullptr && !s.Unfinished) {
    if (s.Count > 0 && !s.Expanded && Ahead == nullptr) Feeder.End();
    if (RunEndsHere) Coder->EndsRun();
    Coder->Finish();
    s.Written += Drain(writer);
    s.Expanded = s.Expanded || s.Written >= limit;
    if (Coder->Failed()) {
      Report.Fail("internal error: the PPM encoder failed on '" + item.SourcePath + "'");
      return STREAM_FAILED;
    }
  }
  if (readError) {
    errno = readErrno;
    Report.Fail("cannot read '" + item.SourcePath + "': " + Errno());
    return STREAM_FAILED;
  }
  if (!writer.Ok()) {
    Report.WriteFailed();
    return STREAM_FAILED;
  }
  if (s.Expanded) return STREAM_EXPANDED;
  if (s.Count != item.Size) {
    Report.Fail("'" + item.SourcePath + "' changed while it was being packed");
    return STREAM_FAILED;
  }
  return STREAM_DONE;
}

// The cipher's last block, then the header patched with CRC and packed size.
FileStreamer::Outcome FileStreamer::Seal(ArchiveWriter& writer, uint64_t at, EntrySpec& desc,
                                         Streamed& s) {
  if (Encrypting) {
    Encrypted.clear();
    Encryptor.Finish(Encrypted);
    writer.WriteRaw(Encrypted.data(), Encrypted.size());
    s.Written = DataEncryptor::PaddedSize(s.Written);
    if (!writer.Ok()) {
      Report.WriteFailed();
      return STREAM_FAILED;
    }
  }
  desc.DataCrc = ~s.Crc;
  desc.PackedSize = s.Written;
  if (!writer.PatchEntryHeader(at, desc)) {
    Report.WriteFailed();
    return STREAM_FAILED;
  }
  return STREAM_DONE;
}

uint64_t FileStreamer::Drain(ArchiveWriter& writer) {
  const size_t n = Packed.size();
  if (n != 0) Output(writer, Packed.data(), n);
  Packed.clear();
  return n;
}

void FileStreamer::Output(ArchiveWriter& writer, const uint8_t* data, size_t n) {
  if (!Encrypting) {
    writer.WriteRaw(data, n);
    return;
  }
  Encrypted.clear();
  Encryptor.Add(data, n, Encrypted);
  if (!Encrypted.empty()) writer.WriteRaw(Encrypted.data(), Encrypted.size());
}

EntrySpec FileStreamer::BaseSpec(const PackItem& item) {
  EntrySpec desc;
  desc.Name = item.Name;
  desc.WideName = item.WideName;
  desc.HostSystem = HOST_UNIX;
  desc.ModTime = item.ModTime;
  desc.Attributes = item.Mode;
  desc.Method = METHOD_STORE;
  desc.Size = 0;
  desc.PackedSize = 0;
  desc.DataCrc = 0;
  return desc;
}

}  // namespace pack
