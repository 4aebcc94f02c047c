// RunPacker: the temporary output, the module, the entries, the rename.
#include "pack/packer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/module_signature.h"
#include "crypto/crc32.h"
#include "crypto/key_cache.h"
#include "pack/archive_writer.h"
#include "pack/comment_writer.h"
#include "pack/entry_coder.h"
#include "pack/entry_encryption.h"
#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "pack/pack_password.h"
#include "pack/parallel_packer.h"
#include "pack/run_read_ahead.h"
#include "pack/tree_walk.h"
#include "pack/volume_writer.h"

namespace pack {

namespace {

// The archive must begin where the module's scan finds it: at most 262,128
// bytes into the file.
enum { MODULE_SIZE_MAX = VOK_SCAN_BUFFER_SIZE - 16 };

// The temporary file of the run, for the signal handler. Written before the
// handler is installed and cleared before the file is renamed.
char TempPath[4096];

extern "C" void RemoveTempAndDie(int sig) {
  if (TempPath[0] != '\0') unlink(TempPath);
  KeyCacheWipe();  // plain stores: safe in a handler
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string Errno() {
  return strerror(errno);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

double Seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads the module whole (it is small) and checks that it can stand in front
// of an archive: a program of ours (it carries the module's signature), small
// enough for the module's scan to find the archive behind it, and without a
// marker of its own that the scan would take for the archive. False with
// `error` set.
bool LoadModule(const std::string& module, std::string& bytes, std::string& error) {
  FILE* in = fopen(module.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read module '" + module + "': " + Errno();
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    bytes.append(buffer, n);
    if (bytes.size() > MODULE_SIZE_MAX) break;
  }
  const bool readError = ferror(in) != 0;
  fclose(in);
  if (readError) {
    error = "cannot read module '" + module + "': " + Errno();
    return false;
  }
  if (bytes.size() > MODULE_SIZE_MAX) {
    error = "module '" + module + "' is larger than " + std::to_string(MODULE_SIZE_MAX) +
            " bytes: the archive behind it would not be found";
    return false;
  }
  // The scan for the marker starts at offset 7: an archive behind a module
  // of 1 to 6 bytes would never be found, and no program is that small.
  if (bytes.size() < ARC_MARKER_SIZE) {
    error = "module '" + module + "' is too small to be a program (" +
            std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (bytes.find(std::string(reinterpret_cast<const char*>(ARC_MARKER), ARC_MARKER_SIZE)) !=
      std::string::npos) {
    error = "module '" + module + "' holds an archive marker: it would be taken for the archive";
    return false;
  }
  char signature[MODULE_SIGNATURE_SIZE];
  BuildModuleSignature(signature);
  if (bytes.find(std::string(signature, MODULE_SIGNATURE_SIZE)) == std::string::npos) {
    error = "'" + module + "' is not a vok self-extracting module (voksfx)";
    return false;
  }
  return true;
}

class Run {
 public:
  Run(const PackOptions& options, const PackConsole& console)
      : Options(options), Console(console), Buffer(new uint8_t[PACK_BUFFER_SIZE]) {
    Started = Seconds();
    Packing = Options.Level > 0;
    Threads = Options.Threads > 0 ? Options.Threads : OnlineProcessors();
    if (Packing && Options.Method != METHOD_PPM) Lz.reset(new LzEncoder(Options.Level, Threads));
    PpmOptions.Order = Options.PpmOrder;
    PpmOptions.Megabytes = Options.PpmMemoryMb;
    if (Packing && Options.Method != METHOD_LZ) Ppm.reset(new PpmEncoder(&Packed));
    Coder.reset(new EntryCoder(Lz.get(), Ppm.get(), &Packed, PpmOptions));
  }

  ~Run() {
    if (File != nullptr) fclose(File);
    if (!Temp.empty()) {
      unlink(Temp.c_str());
      TempPath[0] = '\0';
    }
  }

  int Pack(const std::string& selfPath) {
    // Everything that can be known wrong from the command line is refused
    // before a password is asked or the tree is walked.
    if (Options.Sfx) {
      const std::string module = FindModule(Options, selfPath);
      if (module.empty()) {
        const std::string what =
            Options.Arch.empty() ? std::string("module") : Options.Arch + " module";
        return Fail("no " + what +
                    " found for --sfx (see 'vokpack --help' for where it is looked for); give "
                    "--module FILE");
      }
      std::string error;
      if (!LoadModule(module, Module, error)) {
        Fail(error);
        return Options.Module.empty() ? PX_FAILED : PX_USAGE;
      }
    }
    if (Options.VolumeSize != 0) {
      // The first volume holds the module, the marker, the archive header, an
      // entry header with a name of one byte, a byte of its data and the end
      // block.
      const uint64_t least = Module.size() + ARC_MARKER_SIZE + ARCHIVE_HEADER_SIZE +
                             ENTRY_FIXED_SIZE + 1 + 1 + BLOCK_HEAD_SIZE;
      if (Options.VolumeSize < least) {
        const std::string size = std::to_string(Options.VolumeSize);
        if (Options.Sfx) {
          Fail("volume size " + size + " is too small: the first volume holds the module (" +
               std::to_string(Module.size()) + " bytes) and at least " +
               std::to_string(least - Module.size()) + " bytes of archive, " +
               std::to_string(least) + " bytes in all");
        } else {
          Fail("volume size " + size + " is too small: a volume must hold at least " +
               std::to_string(least) + " bytes");
        }
        return PX_USAGE;
      }
    }
    if (Options.Password || !Options.PasswordFile.empty()) {
      std::string error;
      if (!ObtainPassword(Options, Password, Console.Err, error)) return Fail(error);
      Encrypt = true;
    }
    WalkSpec walkSpec;
    walkSpec.Paths = Options.Paths;
    walkSpec.PathDirs = Options.PathDirs;
    walkSpec.PathListed = Options.PathListed;
    walkSpec.Excludes = Options.Excludes;
    walkSpec.Output = Options.Output;
    walkSpec.TimeClamp = Options.TimeClamp;
    WalkResult walk = WalkPaths(walkSpec);
    for (const std::string& m : walk.Messages) fprintf(Console.Err, "vokpack: %s\n", m.c_str());
    if (!walk.Error.empty()) return Fail(walk.Error);
    // Nothing selected makes an empty archive, as tar makes an empty one;
    // nothing left because everything failed is a failed run.
    if (walk.Items.empty() && walk.LeftOut != 0) {
      return Fail("nothing left to pack; no archive written");
    }
    LeftOut = walk.LeftOut;
    for (const PackItem& item : walk.Items) Total += item.Size;
    Items = &walk.Items;
    Solid = SolidByDefault(walk.Items);
    if (!ChooseCoders(walk.Items)) return PX_FAILED;
    // File by file, the files are packed on the worker threads ahead of the
    // writer; declared after `walk`, whose items the workers read, so that
    // they stop first.
    std::unique_ptr<ParallelEncoder> parallel;
    if (Packing && !Solid && Threads > 1) {
      std::vector<size_t> jobs;
      bool writerPacks = false;  // a file too large for the workers
      for (size_t i = 0; i < walk.Items.size(); i++) {
        if (walk.Items[i].IsDirectory || walk.Items[i].Size == 0) continue;
        if (IsParallelJob(walk.Items[i])) {
          jobs.push_back(i);
        } else {
          writerPacks = true;
        }
      }
      if (jobs.size() > 1) {
        parallel.reset(new ParallelEncoder(Options, walk.Items, UsePpm, std::move(jobs), Threads));
        Parallel = parallel.get();
        // The workers pack every file: the writer's own encoder would sit idle.
        if (!writerPacks && Lz) {
          Lz.reset();
          Coder.reset(new EntryCoder(nullptr, Ppm.get(), &Packed, PpmOptions));
        }
      }
    }

    // A solid LZ run on several threads: the files are read ahead of the
    // writer, so that the stretches after the file being written are parsed
    // meanwhile (small files end long before a stretch does).
    std::unique_ptr<RunReadAhead> ahead;
    if (Lz && Solid && Threads > 1 && Options.Method == METHOD_LZ) {
      Lz->SetFedAhead(true);
      ahead.reset(new RunReadAhead(Options, walk.Items, Lz->Parser()));
      Ahead = ahead.get();
    }

    if (!OpenTemp()) return PX_FAILED;
    if (Options.Sfx && !CopyModule()) return PX_FAILED;

    ArchiveWriter writer(File);
    writer.WriteMarker();
    uint16_t archiveFlags = Solid ? AF_SOLID : 0;
    if (Options.EncryptHeaders) archiveFlags |= AF_ENCRYPTED_HEADERS;
    writer.WriteArchiveHeader(archiveFlags);
    HeaderEncryption sealing(Password.Text());
    if (Options.EncryptHeaders) writer.SealHeaders(sealing.Sealer());
    if (!Options.CommentFile.empty()) {
      std::string error;
      // Behind encrypted headers the comment is encrypted too; otherwise it
      // stays readable, as the module shows it before any password is known.
      if (!WriteComment(writer, Options.CommentFile, Options.CommentUtf16, Options.Level,
                        CommentTime(), error, Options.EncryptHeaders ? Password.Text() : nullptr))
        return Fail(error);
    }
    bool firstFile = true;
    size_t filesLeft = 0;
    for (const PackItem& item : walk.Items) filesLeft += item.IsDirectory ? 0 : 1;
    for (const PackItem& item : walk.Items) {
      if (Options.Verbose) fprintf(Console.Out, "adding %s\n", item.Name.c_str());
      if (item.IsDirectory) {
        EntrySpec desc = BaseSpec(item);
        desc.Flags |= EF_DIRECTORY;
        writer.WriteEntry(desc, std::string());
      } else {
        if (!PackFile(writer, item, firstFile, --filesLeft == 0)) return PX_FAILED;
        firstFile = false;
      }
      if (!writer.Ok()) return Fail("cannot write '" + Options.Output + "': " + Errno());
    }
    writer.WriteEnd(0);
    ClearProgress();
    if (!sealing.Ok()) return Fail("cannot get random bytes for the salts");
    // Nothing more is encrypted: the password and the keys derived from it go.
    Password.Wipe();
    KeyCacheWipe();
    explicit_bzero(RunSalt, sizeof RunSalt);
    Entries = walk.Items.size();
    const int code = Finish(writer);
    if (code != PX_OK) return code;
    Summary();
    if (LeftOut == 0) return PX_OK;
    fprintf(Console.Err, "vokpack: %zu %s left out (see above); the archive holds the rest\n",
            LeftOut, LeftOut == 1 ? "name was" : "names were");
    return PX_FAILED;
  }

 private:
  int Fail(const std::string& message) {
    ClearProgress();
    fprintf(Console.Err, "vokpack: %s\n", message.c_str());
    return PX_FAILED;
  }

  bool Refuse(const std::string& message) {
    Fail(message);
    return false;
  }

  bool OpenTemp() {
    const std::string dir = DirectoryOf(Options.Output);
    const size_t slash = Options.Output.rfind('/');
    const std::string base =
        slash == std::string::npos ? Options.Output : Options.Output.substr(slash + 1);
    if (base.empty()) return Refuse("'" + Options.Output + "' names a directory, not a file");
    std::string pattern = dir + "/." + base + ".XXXXXX";
    if (pattern.size() >= sizeof TempPath) return Refuse("output name too long");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return Refuse("cannot create '" + Options.Output + "': " + Errno());
    Temp = name.data();
    memcpy(TempPath, Temp.c_str(), Temp.size() + 1);
    signal(SIGINT, RemoveTempAndDie);
    signal(SIGTERM, RemoveTempAndDie);
    signal(SIGHUP, RemoveTempAndDie);
    File = fdopen(fd, "w+b");
    if (File == nullptr) {
      close(fd);
      return Refuse("cannot create '" + Options.Output + "': " + Errno());
    }
    return true;
  }

  bool CopyModule() {
    if (fwrite(Module.data(), 1, Module.size(), File) != Module.size()) {
      return Refuse("cannot write '" + Options.Output + "': " + Errno());
    }
    return true;
  }

  // The comment's time: its file's, so that the same inputs give the same
  // archive, clamped like the entries' times.
  uint32_t CommentTime() const {
    struct stat st;
    int64_t t =
        stat(Options.CommentFile.c_str(), &st) == 0 ? int64_t(st.st_mtime) : int64_t(time(nullptr));
    if (Options.TimeClamp >= 0 && t > Options.TimeClamp) t = Options.TimeClamp;
    return LocalDosTime(t);
  }

  // One line on stderr, as zstd and xz print theirs. The ratio is the
  // archive's to the input's; a module in front is counted apart.
  void Summary() {
    if (Options.Quiet) return;
    const uint64_t archive = Written - Module.size();
    const double ratio = Total == 0 ? 0.0 : 100.0 * double(archive) / double(Total);
    std::string module;
    if (Options.Sfx) module = " + " + std::to_string(Module.size()) + " bytes of module";
    fprintf(Console.Err, "vokpack: %zu %s, %llu bytes -> %llu bytes (%.2f%%)%s in %.2f s\n",
            Entries, Entries == 1 ? "entry" : "entries", static_cast<unsigned long long>(Total),
            static_cast<unsigned long long>(archive), ratio, module.c_str(), Seconds() - Started);
  }

  EntrySpec BaseSpec(const PackItem& item) const {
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

  // --solid and --no-solid decide; without either, two or more files (given
  // or found in directories) make one solid run, as a tar stream would,
  // since matches and tables then reach across files. A single file gains
  // nothing from the flag.
  bool SolidByDefault(const std::vector<PackItem>& items) const {
    if (Options.Solid || Options.NoSolid) return Options.Solid;
    size_t files = 0;
    for (const PackItem& item : items) files += item.IsDirectory ? 0 : 1;
    return files > 1;
  }

  // One file: packed when a level above 0 asks for it and the data shrinks,
  // stored otherwise. A stored file in a solid run at a packing level breaks
  // the run, as the decoder's window never sees its bytes: the next packed
  // file starts afresh, without EF_SOLID, and loses the history of the files
  // before. So inside a solid run a file that grows a little by packing
  // (incompressible data, by less than 1/64 and PackOptions::SolidSlack
  // bytes; coded as literals it grows by far less) stays packed when more
  // files follow. At -m0 every file after the first carries
  // EF_SOLID, as nothing is carried over either way.
  bool PackFile(ArchiveWriter& writer, const PackItem& item, bool firstFile, bool lastFile) {
    if (Packing && item.Size > 0) {
      const uint64_t start = writer.Position();
      const uint64_t doneBefore = Done;
      const bool continuing = Solid && SolidRun;
      const uint64_t limit =
          Solid && !lastFile ? item.Size + item.Size / 64 + Options.SolidSlack : item.Size;
      std::unique_ptr<EncodedFile> ready;
      if (Parallel != nullptr && IsParallelJob(item)) ready = Parallel->Take();
      const Outcome packed = StreamFile(writer, item, continuing, limit, ready.get());
      if (packed == STREAM_FAILED) return false;
      if (packed == STREAM_DONE) {
        SolidRun = true;
        return true;
      }
      if (!writer.Truncate(start))
        return Refuse("cannot write '" + Options.Output + "': " + Errno());
      Done = doneBefore;
      SolidRun = false;
      return StreamFile(writer, item, false, 0) == STREAM_DONE;
    }
    return StreamFile(writer, item, Solid && !firstFile && !Packing, 0) == STREAM_DONE;
  }

  enum Outcome { STREAM_DONE, STREAM_EXPANDED, STREAM_FAILED };

  // Streams the file behind its header, computing the CRC on the way, and
  // patches the header. With `limit` 0 the file is stored; otherwise it is
  // packed, and packing gives up (STREAM_EXPANDED) as soon as the packed
  // bytes reach `limit`. `ready`: the file as a worker packed it (a
  // non-solid entry), written out instead of read and packed here.
  Outcome StreamFile(ArchiveWriter& writer, const PackItem& item, bool solid, uint64_t limit,
                     const EncodedFile* ready = nullptr) {
    FILE* in = nullptr;
    const bool pack = limit != 0;
    const bool fed = pack && ready == nullptr && Ahead != nullptr;  // read ahead
    if (fed) {
      // Opened and read by RunReadAhead.
    } else if (ready != nullptr) {
      // The failures in the order the reading below meets them; nothing is
      // written for a file that is to be stored.
      if (ready->CoderFailed) {
        Fail("internal error: the PPM encoder failed on '" + item.SourcePath + "'");
        return STREAM_FAILED;
      }
      if (ready->OpenFailed || ready->ReadFailed) {
        errno = ready->Errno;
        Fail("cannot read '" + item.SourcePath + "': " + Errno());
        return STREAM_FAILED;
      }
      if (ready->Expanded) return STREAM_EXPANDED;
    } else {
      in = fopen(item.SourcePath.c_str(), "rb");
      if (in == nullptr) {
        Fail("cannot read '" + item.SourcePath + "': " + Errno());
        return STREAM_FAILED;
      }
    }
    EntrySpec desc = BaseSpec(item);
    if (solid) desc.Flags |= EF_SOLID;
    if (pack) {
      desc.Flags |= EF_DICT_4M;
      desc.Method = static_cast<uint8_t>('0' + Options.Level);
      desc.Version = VERSION_PACKED;
    }
    if (pack && ready == nullptr) {
      const size_t index = size_t(&item - Items->data());
      Coder->BeginEntry(UsePpm[index], solid, PpmMayFollow(index));
      // The filter records refer to the programs the stream has seen.
      if (!solid) Records.Reset();
      Feeder.Context = Coder.get();
      Feeder.EmitRecord = EntryCoder::EmitRecord;
      Feeder.EmitData = EntryCoder::EmitData;
      // A new run is read anew from this file on.
      if (fed && !solid) Ahead->Restart(index);
    }
    // The packed size is not known yet. The header's layout (EF_LARGE) is
    // fixed now for the largest size the entry may end with, so that the
    // patch keeps its length.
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
        if (!MakeSalt(RunSalt)) {
          if (in != nullptr) fclose(in);
          Fail("cannot get random bytes for the salts");
          return STREAM_FAILED;
        }
        RunSaltMade = true;
      }
      desc.Flags |= EF_ENCRYPTED;
      desc.Salt = std::string(reinterpret_cast<const char*>(RunSalt), SALT_SIZE);
      desc.Version = VERSION_PACKED;
      Encryptor.Begin(Password.Text(), RunSalt);
    }
    desc.Size = item.Size;
    desc.PackedSize = (limit > item.Size ? limit : item.Size) + (Encrypting ? 15 : 0);
    desc.ExactFlags = EntryFlagsWritten(desc, 0);
    const uint64_t at = writer.WriteEntryHeader(desc);
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t count = 0;
    uint64_t written = 0;
    bool expanded = false;
    size_t n;
    if (ready != nullptr) {
      crc = ~ready->Crc;
      count = ready->Count;
      Done += count;
      Output(writer, ready->Packed.data(), ready->Packed.size());
      written = ready->Packed.size();
      Progress(item);
    }
    if (fed) {
      const size_t index = size_t(&item - Items->data());
      const AheadFile& got = Ahead->File(index);
      while (!got.Finished && writer.Ok()) {
        // The oldest stretches are coded when too many wait, else more is read.
        if (!(Lz->Backlogged() && Lz->TakeWaiting()) && !Ahead->ReadPiece()) break;
        Lz->Advance(0);
        written += Drain(writer);
        Progress(item);
      }
      if (!writer.Ok()) {
        Fail("cannot write '" + Options.Output + "': " + Errno());
        return STREAM_FAILED;
      }
      if (got.OpenFailed || got.ReadFailed || !got.Finished) {
        errno = got.Errno;
        Fail("cannot read '" + item.SourcePath + "': " + Errno());
        return STREAM_FAILED;
      }
      crc = ~got.Crc;
      count = got.Count;
      Done += count;
      // Read on, so that the stretches after this file are parsed while the
      // writer waits for its own.
      while (!Lz->Backlogged() && Ahead->ReadPiece(false)) {
      }
      Lz->Advance(size_t(count));
    }
    while (in != nullptr && (n = fread(Buffer.get(), 1, PACK_BUFFER_SIZE, in)) > 0) {
      crc = Crc32Update(crc, Buffer.get(), n);
      count += n;
      Done += n;
      if (pack) {
        if (count == n) {
          // The filter is chosen on the file's first buffer.
          FilterPlan plan;
          if (!PlanFilter(Options.Filter, Options.FilterArg, Buffer.get(), int64_t(n), plan))
            plan = {};
          Feeder.Begin(plan, &Records);
        }
        Feeder.Add(Buffer.get(), n);
        written += Drain(writer);
        if (written >= limit) {
          expanded = true;
          break;
        }
      } else {
        Output(writer, Buffer.get(), n);
        written += n;
      }
      Progress(item);
      if (!writer.Ok()) break;
    }
    const bool readError = in != nullptr && ferror(in) != 0;
    const int readErrno = errno;
    if (in != nullptr) fclose(in);
    if (pack && ready == nullptr) {
      if (count > 0 && !expanded && !fed) Feeder.End();
      Coder->Finish();
      written += Drain(writer);
      expanded = expanded || written >= limit;
      if (Coder->Failed()) {
        Fail("internal error: the PPM encoder failed on '" + item.SourcePath + "'");
        return STREAM_FAILED;
      }
    }
    if (readError) {
      errno = readErrno;
      Fail("cannot read '" + item.SourcePath + "': " + Errno());
      return STREAM_FAILED;
    }
    if (!writer.Ok()) {
      Fail("cannot write '" + Options.Output + "': " + Errno());
      return STREAM_FAILED;
    }
    if (expanded) return STREAM_EXPANDED;
    if (count != item.Size) {
      Fail("'" + item.SourcePath + "' changed while it was being packed");
      return STREAM_FAILED;
    }
    if (Encrypting) {
      Encrypted.clear();
      Encryptor.Finish(Encrypted);
      writer.WriteRaw(Encrypted.data(), Encrypted.size());
      written = DataEncryptor::PaddedSize(written);
      if (!writer.Ok()) {
        Fail("cannot write '" + Options.Output + "': " + Errno());
        return STREAM_FAILED;
      }
    }
    desc.DataCrc = ~crc;
    desc.PackedSize = written;
    if (!writer.PatchEntryHeader(at, desc)) {
      Fail("cannot write '" + Options.Output + "': " + Errno());
      return STREAM_FAILED;
    }
    return STREAM_DONE;
  }

  // Which coder each file gets: one for all, or with --method auto the one
  // that codes the file's first part smaller. The PPM model's memory is
  // taken here, before the output exists, so that a failure leaves nothing
  // behind.
  static_assert(int(CODER_TRIAL_BYTES) <= int(PACK_BUFFER_SIZE), "a trial reads into the buffer");
  bool ChooseCoders(const std::vector<PackItem>& items) {
    UsePpm.assign(items.size(), Options.Method == METHOD_PPM);
    if (!Ppm) return true;
    const size_t bytes = (size_t(Options.PpmMemoryMb) << 20) + (size_t(4) << 20);
    void* probe = malloc(bytes);
    if (probe == nullptr) {
      return Refuse("not enough memory for a PPM model of " + std::to_string(Options.PpmMemoryMb) +
                    " MB (try a smaller --ppm-memory)");
    }
    free(probe);
    Ppm->Model.Start(PpmOptions.Megabytes, PpmEncoder::EncodableOrder(PpmOptions.Order));
    if (Options.Method != METHOD_AUTO) return true;
    CoderTrial trial(Options.Level, PpmOptions);
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i].IsDirectory || items[i].Size == 0) continue;
      // An unreadable file is reported when its turn comes.
      FILE* in = fopen(items[i].SourcePath.c_str(), "rb");
      if (in == nullptr) continue;
      const size_t n = fread(Buffer.get(), 1, CODER_TRIAL_BYTES, in);
      fclose(in);
      UsePpm[i] = n > 0 && trial.PrefersPpm(Buffer.get(), n);
    }
    return true;
  }

  // Whether a later file of the run may be coded with PPM: an LZ entry
  // before it must then end with the tables-next bit. Empty files and
  // directories are stored outside the stream and do not count.
  bool PpmMayFollow(size_t index) const {
    if (!Ppm || !Solid) return false;
    for (size_t i = index + 1; i < Items->size(); i++) {
      const PackItem& next = (*Items)[i];
      if (next.IsDirectory || next.Size == 0) continue;
      return UsePpm[i];
    }
    return false;
  }

  // Writes out what the encoder has made so far; the count written.
  uint64_t Drain(ArchiveWriter& writer) {
    const size_t n = Packed.size();
    if (n != 0) Output(writer, Packed.data(), n);
    Packed.clear();
    return n;
  }

  // Packed bytes of the current entry, encrypted on the way when it is.
  void Output(ArchiveWriter& writer, const uint8_t* data, size_t n) {
    if (!Encrypting) {
      writer.WriteRaw(data, n);
      return;
    }
    Encrypted.clear();
    Encryptor.Add(data, n, Encrypted);
    if (!Encrypted.empty()) writer.WriteRaw(Encrypted.data(), Encrypted.size());
  }

  // A volume set: the finished one-file archive is laid out again as
  // volumes; the temporary file goes with the destructor.
  int FinishVolumes(ArchiveWriter& writer) {
    if (!writer.Ok()) return Fail("cannot write '" + Options.Output + "': " + Errno());
    std::vector<std::string> names;
    std::string error;
    if (!WriteVolumes(File, Options, &names, error)) return Fail(error);
    if (Options.Verbose)
      for (const std::string& name : names) fprintf(Console.Out, "volume %s\n", name.c_str());
    for (const std::string& name : names) {
      struct stat st;
      if (stat(name.c_str(), &st) == 0) Written += uint64_t(st.st_size);
    }
    return PX_OK;
  }

  int Finish(ArchiveWriter& writer) {
    if (Options.VolumeSize != 0) return FinishVolumes(writer);
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = (Options.Sfx ? 0777 : 0666) & ~mask;
    if (!writer.Ok() || fflush(File) != 0 || fchmod(fileno(File), mode) != 0 ||
        fsync(fileno(File)) != 0) {
      return Fail("cannot write '" + Options.Output + "': " + Errno());
    }
    struct stat st;
    if (fstat(fileno(File), &st) == 0) Written = uint64_t(st.st_size);
    FILE* f = File;
    File = nullptr;
    if (fclose(f) != 0) return Fail("cannot write '" + Options.Output + "': " + Errno());
    if (rename(Temp.c_str(), Options.Output.c_str()) != 0) {
      return Fail("cannot create '" + Options.Output + "': " + Errno());
    }
    TempPath[0] = '\0';
    Temp.clear();
    return PX_OK;
  }

  void Progress(const PackItem& item) {
    if (!Console.ShowProgress || Options.Quiet || Total == 0) return;
    const int percent = static_cast<int>(Done * 100 / Total);
    if (percent == ShownPercent && &item == ShownItem) return;
    ShownPercent = percent;
    ShownItem = &item;
    std::string name = item.Name;
    if (name.size() > 60) name = "..." + name.substr(name.size() - 57);
    fprintf(Console.Err, "\r%3d%% %-60s", percent, name.c_str());
    fflush(Console.Err);
    ProgressShown = true;
  }

  void ClearProgress() {
    if (!ProgressShown) return;
    fprintf(Console.Err, "\r%66s\r", "");
    fflush(Console.Err);
    ProgressShown = false;
  }

  const PackOptions& Options;
  const PackConsole& Console;
  std::unique_ptr<uint8_t[]> Buffer;
  bool Packing = false;             // a level above 0: files are packed where it pays
  int Threads = 1;                  // --threads, or the online processors
  std::unique_ptr<LzEncoder> Lz;    // null at -m0 and with --ppm
  std::unique_ptr<PpmEncoder> Ppm;  // null at -m0 and without --ppm or --method auto
  PpmEncodeOptions PpmOptions;
  std::unique_ptr<EntryCoder> Coder;
  std::vector<bool> UsePpm;  // per item of the walk
  const std::vector<PackItem>* Items = nullptr;
  ParallelEncoder* Parallel = nullptr;  // file by file on several threads; else null
  RunReadAhead* Ahead = nullptr;        // a solid LZ run on several threads; else null

  FilterRecordWriter Records;   // the stream's filter programs
  FilterFeeder Feeder;          // the current file through its filter
  std::vector<uint8_t> Packed;  // the encoder's output, written out after each read
  bool Solid = false;           // the files form one solid run
  bool SolidRun = false;        // a packed file has begun the current solid run
  PackPassword Password;        // empty unless the entries are encrypted
  bool Encrypt = false;         // --password or --password-file
  bool Encrypting = false;      // the entry being streamed is encrypted
  DataEncryptor Encryptor;
  uint8_t RunSalt[SALT_SIZE] = {};  // the salt of the current solid run's entries
  bool RunSaltMade = false;
  std::vector<uint8_t> Encrypted;  // encrypted bytes on their way out
  FILE* File = nullptr;
  std::string Temp;
  std::string Module;  // the module's bytes, for --sfx
  size_t LeftOut = 0;  // names the walk could not pack
  size_t Entries = 0;
  uint64_t Written = 0;  // bytes of the archive (all volumes)
  double Started = 0;
  uint64_t Total = 0;
  uint64_t Done = 0;
  int ShownPercent = -1;
  const PackItem* ShownItem = nullptr;
  bool ProgressShown = false;
};

}  // namespace

std::string FindModule(const PackOptions& options, const std::string& selfPath,
                       const std::string& installedModule) {
  if (!options.Module.empty()) return options.Module;
  // The native module is voksfx; that of another architecture ARCH/voksfx
  // in each place, as the build and the install lay them out.
  const bool native = options.Arch.empty() || options.Arch == PACK_NATIVE_ARCH;
  const std::string name = native ? "voksfx" : options.Arch + "/voksfx";
  if (!selfPath.empty()) {
    // Relative to the packer's own directory first, so a build tree, a
    // staged install (DESTDIR) and a relocated install each use their own
    // module rather than one installed elsewhere.
    const std::string dir = DirectoryOf(selfPath);
    const std::string beside = dir + "/" + name;
    if (IsFile(beside)) return beside;
    const std::string underLib = dir + "/../lib/vok/" + name;
    if (IsFile(underLib)) return underLib;
  }
  if (installedModule.empty()) return std::string();
  const std::string installed =
      native ? installedModule : DirectoryOf(installedModule) + "/" + name;
  if (IsFile(installed)) return installed;
  return std::string();
}

int RunPacker(const PackOptions& options, const std::string& selfPath, const PackConsole& console) {
  Run run(options, console);
  return run.Pack(selfPath);
}

}  // namespace pack
