// RunPacker: the checks, the walk, the archive's head, the entries, the end.
#include "pack/packer.h"

#include <time.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "crypto/key_cache.h"
#include "pack/archive_writer.h"
#include "pack/comment_writer.h"
#include "pack/entry_encryption.h"
#include "pack/file_streamer.h"
#include "pack/pack_password.h"
#include "pack/parallel_packer.h"
#include "pack/sfx_module.h"
#include "pack/solid_run_plan.h"
#include "pack/temp_output.h"
#include "pack/tree_walk.h"
#include "pack/volume_writer.h"

namespace pack {

namespace {

class Run {
 public:
  Run(const PackOptions& options, const PackConsole& console)
      : Options(options), Report(options, console), Streamer(options, Report, Password) {}

  int Pack(const std::string& selfPath) {
    // Everything that can be known wrong from the command line is refused
    // before a password is asked or the tree is walked.
    const int refused = CheckCommandLine(selfPath);
    if (refused != PX_OK) return refused;
    if (Options.Password || !Options.PasswordFile.empty()) {
      std::string error;
      if (!ObtainPassword(Options, Password, Report.Err(), error)) return Report.Fail(error);
      Streamer.EncryptEntries();
    }
    WalkResult walk;
    if (!Walk(walk)) return PX_FAILED;
    SolidRunPlan plan(Options, walk.Items);
    if (!plan.ChooseCoders(Streamer.Ppm(), Streamer.PpmOptions(), Streamer.Buffer(), Report))
      return PX_FAILED;
    if (plan.UsesLz()) Streamer.AddLz();
    // Declared after `walk` and `plan`, whose items and coder choices the
    // workers read, so that they stop first.
    const std::unique_ptr<ParallelEncoder> parallel = StartWorkers(walk.Items, plan);
    Streamer.TakeFrom(parallel.get(), walk.Items);
    const std::unique_ptr<RunReadAhead> ahead = Streamer.StartReadAhead(walk.Items, plan);

    if (!Output.Open(Options.Output, Report)) return PX_FAILED;
    if (Options.Sfx && fwrite(Module.data(), 1, Module.size(), Output.File()) != Module.size())
      return Report.WriteFailed();
    ArchiveWriter writer(Output.File());
    HeaderEncryption sealing(Password.Text());
    if (!WriteHead(writer, sealing, plan.Solid()) || !WriteEntries(writer, walk.Items, plan))
      return PX_FAILED;
    writer.WriteEnd(0);
    Report.ClearProgress();
    if (!sealing.Ok()) return Report.Fail("cannot get random bytes for the salts");
    // Nothing more is encrypted: the password and the keys derived from it go.
    Password.Wipe();
    KeyCacheWipe();
    Streamer.WipeSalt();
    const int code = Finish(writer);
    if (code != PX_OK) return code;
    Report.Summary(walk.Items.size(), Written, Module.size());
    return Report.Close(LeftOut);
  }

 private:
  // --sfx needs a usable module, and the first volume of a set must hold
  // the least an archive is.
  int CheckCommandLine(const std::string& selfPath) {
    if (Options.Sfx) {
      const std::string module = FindModule(Options, selfPath);
      if (module.empty()) {
        const std::string what =
            Options.Arch.empty() ? std::string("module") : Options.Arch + " module";
        return Report.Fail("no " + what +
                           " found for --sfx (see 'vokpack --help' for where it is looked for); "
                           "give --module FILE");
      }
      std::string error;
      if (!LoadModule(module, Options.Arch, Module, error)) {
        Report.Fail(error);
        return Options.Module.empty() ? PX_FAILED : PX_USAGE;
      }
    }
    if (Options.VolumeSize == 0) return PX_OK;
    // The first volume holds the module, the marker, the archive header, an
    // entry header with a name of one byte, a byte of its data and the end
    // block.
    const uint64_t least = Module.size() + ARC_MARKER_SIZE + ARCHIVE_HEADER_SIZE +
                           ENTRY_FIXED_SIZE + 1 + 1 + BLOCK_HEAD_SIZE;
    if (Options.VolumeSize >= least) return PX_OK;
    const std::string size = std::to_string(Options.VolumeSize);
    if (Options.Sfx) {
      Report.Fail("volume size " + size + " is too small: the first volume holds the module (" +
                  std::to_string(Module.size()) + " bytes) and at least " +
                  std::to_string(least - Module.size()) + " bytes of archive, " +
                  std::to_string(least) + " bytes in all");
    } else {
      Report.Fail("volume size " + size + " is too small: a volume must hold at least " +
                  std::to_string(least) + " bytes");
    }
    return PX_USAGE;
  }

  bool Walk(WalkResult& walk) {
    WalkSpec walkSpec;
    walkSpec.Paths = Options.Paths;
    walkSpec.PathDirs = Options.PathDirs;
    walkSpec.PathListed = Options.PathListed;
    walkSpec.Excludes = Options.Excludes;
    walkSpec.Output = Options.Output;
    walkSpec.TimeClamp = Options.TimeClamp;
    walk = WalkPaths(walkSpec);
    for (const std::string& m : walk.Messages) Report.Note(m);
    if (!walk.Error.empty()) return Report.Refuse(walk.Error);
    // Nothing selected makes an empty archive, as tar makes an empty one;
    // nothing left because everything failed is a failed run.
    if (walk.Items.empty() && walk.LeftOut != 0) {
      return Report.Refuse("nothing left to pack; no archive written");
    }
    LeftOut = walk.LeftOut;
    uint64_t total = 0;
    for (const PackItem& item : walk.Items) total += item.Size;
    Report.SetTotal(total);
    return true;
  }

  // File by file, the files are packed on the worker threads ahead of the
  // writer; null when the run is solid, stores, or has one thread or one
  // such file.
  std::unique_ptr<ParallelEncoder> StartWorkers(const std::vector<PackItem>& items,
                                                const SolidRunPlan& plan) const {
    const int threads = Options.Threads > 0 ? Options.Threads : OnlineProcessors();
    if (Options.Level == 0 || plan.Solid() || threads <= 1) return nullptr;
    std::vector<size_t> jobs;
    for (size_t i = 0; i < items.size(); i++)
      if (!items[i].IsDirectory && items[i].Size > 0 && IsParallelJob(items[i])) jobs.push_back(i);
    if (jobs.size() <= 1) return nullptr;
    return std::unique_ptr<ParallelEncoder>(
        new ParallelEncoder(Options, items, plan.UsePpm(), std::move(jobs), threads));
  }

  // The marker, the archive header and the comment.
  bool WriteHead(ArchiveWriter& writer, HeaderEncryption& sealing, bool solid) {
    writer.WriteMarker();
    uint16_t archiveFlags = solid ? AF_SOLID : 0;
    if (Options.EncryptHeaders) archiveFlags |= AF_ENCRYPTED_HEADERS;
    writer.WriteArchiveHeader(archiveFlags);
    if (Options.EncryptHeaders) writer.SealHeaders(sealing.Sealer());
    if (Options.CommentFile.empty()) return true;
    std::string error;
    // Behind encrypted headers the comment is encrypted too; otherwise it
    // stays readable, as the module shows it before any password is known.
    if (!WriteComment(writer, Options.CommentFile, Options.CommentUtf16, Options.Level,
                      CommentTime(), error, Options.EncryptHeaders ? Password.Text() : nullptr))
      return Report.Refuse(error);
    return true;
  }

  bool WriteEntries(ArchiveWriter& writer, const std::vector<PackItem>& items, SolidRunPlan& plan) {
    bool firstFile = true;
    size_t filesLeft = 0;
    for (const PackItem& item : items) filesLeft += item.IsDirectory ? 0 : 1;
    for (size_t i = 0; i < items.size(); i++) {
      const PackItem& item = items[i];
      Report.Adding(item);
      if (item.IsDirectory) {
        Streamer.WriteDirectory(writer, item);
      } else {
        if (!Streamer.WriteFile(writer, item, i, plan, firstFile, --filesLeft == 0)) return false;
        firstFile = false;
      }
      if (!writer.Ok()) {
        Report.WriteFailed();
        return false;
      }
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

  // One file renamed into place, or a volume set: the finished one-file
  // archive laid out again as volumes (the temporary file goes with
  // TempOutput's destructor).
  int Finish(ArchiveWriter& writer) {
    if (!writer.Ok()) return Report.WriteFailed();
    if (Options.VolumeSize == 0) return Output.Commit(Options.Output, Options.Sfx, Written, Report);
    std::vector<std::string> names;
    std::string error;
    if (!WriteVolumes(Output.File(), Options, &names, error)) return Report.Fail(error);
    for (const std::string& name : names) Report.Volume(name);
    for (const std::string& name : names) {
      struct stat st;
      if (stat(name.c_str(), &st) == 0) Written += uint64_t(st.st_size);
    }
    return PX_OK;
  }

  const PackOptions& Options;
  PackReport Report;
  PackPassword Password;  // empty unless the entries are encrypted
  FileStreamer Streamer;
  TempOutput Output;
  std::string Module;    // the module's bytes, for --sfx
  size_t LeftOut = 0;    // names the walk could not pack
  uint64_t Written = 0;  // bytes of the archive (all volumes)
};

}  // namespace

int RunPacker(const PackOptions& options, const std::string& selfPath, const PackConsole& console) {
  Run run(options, console);
  return run.Pack(selfPath);
}

}  // namespace pack
