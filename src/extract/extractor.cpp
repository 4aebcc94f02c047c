// Extractor: the walk over an archive's blocks for the extract and test
// commands, and the handling of one entry.
//
// Each entry is governed by three switches: process (its data is written or
// tested), skip (it is only decoded to keep a solid stream going: nothing is
// written and its CRC is not compared) and test (decoded and checked, nothing
// written). In a solid archive every entry is decoded, selected or not, since
// each one continues the stream of the one before.
//
// Position invariant of the walk: after every block the archive stands at
// the block that follows it (FollowPos), also for blocks that are passed over
// (volume labels, directories not processed), so that the next header is
// never read from inside packed data.
//
// A damaged file is never closed: the output File deletes a created file
// that is still open when it is destroyed, so nothing damaged is left behind.
#include "extract/extractor.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/prompts.h"
#include "crypto/key_cache.h"
#include "crypto/wipe_memory.h"
#include "decode/lz_decoder.h"
#include "extract/output_file.h"
#include "extract/pending_dirs.h"
#include "extract/run_options.h"
#include "extract/write_behind.h"
#include "platform/beneath.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/shown_name.h"

namespace {

const int VERSION_LZ = 29;

// With VOK_WRITE_BEHIND (a build option, on by default) extraction decodes
// entries ahead and the writer thread shows, makes and writes each in its
// turn (write_behind.h): the decoding then costs next to nothing beside the
// file system's work, solid or file by file. Off, everything runs on one
// thread.
#ifdef VOK_WRITE_BEHIND
const bool WRITE_BEHIND = true;
#else
const bool WRITE_BEHIND = false;
#endif

// The next name of the options' archive list into buffer (1024 bytes).
bool NextArchiveName(RunOptions* options, char* buffer) {
  memset(buffer, 0, FILE_NAME_MAX);
  return options->Archives.NextInto(buffer, nullptr, FILE_NAME_MAX - 1);
}

}  // namespace

Extractor* Extractor::Routed = nullptr;
Extractor::RunFinish Extractor::Finish = nullptr;

Extractor::Extractor() {
  ArchiveName[0] = 0;
  Password[0] = 0;
  DestName[0] = 0;
  DeclinedName[0] = 0;
  // Reached by the wipe at exit and on a break, whichever way the run ends.
  KeyMaterialTrack(Password, sizeof Password);
  Decoder = new LzDecoder(&DataStream);
  Decoder->Init();
}

Extractor::~Extractor() {
  delete[] Jobs;
  delete Decoder;
  WipeMemory(Password, sizeof Password);
  KeyMaterialForget(Password);
}

void Extractor::SetRunFinish(RunFinish finish) {
  Finish = finish;
}

void Extractor::Run(RunOptions* options) {
  // Each run walks from the current directory it starts in.
  ForgetKeptParent();
  // Read before the writer could be the first to ask.
  (void)ProcessUmask();
  UseWriter = WRITE_BEHIND && options->Command == 'X' && !options->TestOnly &&
              AheadCapture::ReserveRing() && WriteBehind::Start();
  if (UseWriter) {
    if (Jobs == nullptr) Jobs = new EntryJob[WriteBehind::QUEUE_TASKS];
    Routed = this;
    SetConsoleRoute(RouteConsole);
    ErrorState::SetRecordRoute(RouteRecord);
    ErrorState::SetTerminateRoute(RouteTerminate);
  }
  DataStream.CommandLetter = options->Command;
  PathInfo info;
  options->Archives.Rewind();
  while (NextArchiveName(options, ArchiveName))
    if (QueryPath(ArchiveName, nullptr, &info)) DataStream.AllArchivesSize += info.Size;
  options->Archives.Rewind();
  ProcessArchives(options);
  EndRun();
}

void Extractor::ProcessArchives(RunOptions* options) {
  CurrentOptions = options;
  PathInfo info;
  while (NextArchiveName(options, ArchiveName)) {
    ProcessArchive(options);
    if (QueryPath(ArchiveName, nullptr, &info)) DataStream.DoneArchivesSize += info.Size;
  }
}

void Extractor::EndRun() {
  WriteBehind::Drain();
  if (UseWriter) {
    SetConsoleRoute(nullptr);
    ErrorState::SetRecordRoute(nullptr);
    ErrorState::SetTerminateRoute(nullptr);
    Routed = nullptr;
  }
  FinishPendingDirs();
  ForgetKeptParent();
  if (MatchedCount == 0) {
    PrintOut("\nNo files to extract");
    ErrState.Record(XC_WARNING);
  } else if (ErrState.Errors == 0) {
    PrintOut("\nAll OK");
  } else {
    PrintOut("\nTotal errors: %ld", long(ErrState.Errors));
  }
}

void Extractor::ProcessArchive(RunOptions* options) {
  Archive archive(options->Password);
  if (!archive.OpenOrReport(ArchiveName, nullptr)) return;
  if (!archive.Identify(true)) {
    PrintOut("\n%s is not VOK archive", ShownName(ArchiveName).Text());
    if (HasExtension(ArchiveName, "vok")) ErrState.Record(XC_WARNING);
    return;
  }
  BeginArchive(options, &archive);
  if (options->Command == 'T') options->TestOnly = true;
  if (options->TestOnly)
    PrintOut("\n\nTesting archive %s\n", ShownName(ArchiveName).Text());
  else
    PrintOut("\n\nExtracting from %s\n", ShownName(ArchiveName).Text());
  archive.DisplayComment();
  ProcessEntries(options, &archive);
}

void Extractor::ProcessEntries(RunOptions* options, Archive* archive) {
  CurrentArchive = archive;
  while (ExtractEntry(options, archive, archive->ReadNextHeader())) {
  }
  WriteBehind::Drain();
  CurrentArchive = nullptr;
}

void Extractor::ResumeAfterEscape() {
  // The frames below (the decoding that met the end, the walk that called
  // it) are left as they are and never return: the run goes on above them,
  // as the direct path would after passing the entry over, and ends here.
  Resumed = true;
  Ahead = nullptr;
  InCapture = false;
  DataStream.Sink = nullptr;
  Archive* archive = CurrentArchive;
  RunOptions* options = CurrentOptions;
  if (archive->IsOpened()) {
    archive->SkipToFollowing();
    ProcessEntries(options, archive);
  }
  PathInfo info;
  if (QueryPath(ArchiveName, nullptr, &info)) DataStream.DoneArchivesSize += info.Size;
  ProcessArchives(options);
  EndRun();
  if (Finish != nullptr) Finish();
  exit(ErrState.ExitCode);
}

void Extractor::BeginArchive(RunOptions* options, Archive* archive) {
  DataStream.ArchiveSize = archive->Length();
  if (options->Password[0] != 0) CopyText(Password, options->Password, sizeof Password);
  KeepPassword = options->Password[0] != 0;
  DataStream.ContinuesNextVolume = false;
  StopAtNextEntry = false;
  Declined = false;
}

bool Extractor::ExtractEntry(RunOptions* options, Archive* archive, int headerSize) {
  if (headerSize == 0) {
    if (!DataStream.ContinuesNextVolume) return false;
    if (!archive->MergeNextVolume(nullptr, false, options->Command)) {
      ErrState.Record(XC_WARNING);
      return false;
    }
    StopAtNextEntry = false;
  }
  switch (archive->CurrentKind) {
    case BK_ENTRY:
      return ExtractFileEntry(options, archive);
    case BK_VERIFY_A:
    case BK_VERIFY_B:
      StopAtNextEntry = true;
      archive->SkipToFollowing();
      return true;
    case BK_SERVICE:
      if (strcmp(archive->Service.EntryName, "AV") == 0) StopAtNextEntry = true;
      archive->SkipToFollowing();
      return true;
    case BK_END:
      if ((archive->End.Flags & XF_NEXT_VOLUME) == 0) return false;
      if (!archive->MergeNextVolume(nullptr, false, options->Command)) {
        ErrState.Record(XC_WARNING);
        return false;
      }
      StopAtNextEntry = false;
      archive->Seek(archive->HeadPos, SEEK_FROM_START);
      return true;
    default:
      archive->SkipToFollowing();
      return true;
  }
}

void Extractor::AskPassword(RunOptions* options, Archive* archive, const char* entryName) {
  (void)options;
  const EntryHeader& entry = archive->Entry;
  if (Password[0] == 0) {
    ReadPassword(PROMPT_ENTRY, entryName, Password, sizeof Password);
    return;
  }
  if (KeepPassword) return;
  // In a solid archive only an entry that starts a new solid run asks.
  if (archive->IsSolid && (entry.Version <= 19 || (entry.Flags & EF_SOLID))) return;
  PrintErr("\n%s - use current password ?", ShownName(entryName).Text());
  // The end of input counts as Yes: the password stays.
  const int answer = AskChoice("_Yes_No_All");
  if (answer == 2)
    ReadPassword(PROMPT_ENTRY, entryName, Password, sizeof Password);
  else if (answer == 3)
    KeepPassword = true;
}

void Extractor::DecodeData(Archive* archive) {
  const EntryHeader& entry = archive->Entry;
  if (entry.Flags & EF_SPLIT_BEFORE) return;
  if (entry.Method == '0') {
    DataStream.CopyStored(entry.Size);
    return;
  }
  Decoder->DestSize = entry.Size;
  Decoder->DecodeEntry(entry.Version, (entry.Flags & EF_SOLID) != 0);
}

bool Extractor::DecodesAhead(const EntryTurn& turn, Archive* archive) const {
  const RunOptions* options = turn.Options;
  const EntryHeader& entry = archive->Entry;
  if (!UseWriter || options->Command != 'X' || options->TestOnly || turn.IsDirectory) return false;
  if (entry.Flags & (EF_ENCRYPTED | EF_SPLIT_BEFORE | EF_SPLIT_AFTER)) return false;
  if (entry.Version != VERSION_LZ && entry.Method != '0') return false;
  if (entry.Size > AHEAD_LIMIT) return false;
  // A solid entry is decoded whatever its questions' answers.
  if (archive->IsSolid) return true;
  // File by file, the direct path decodes an entry only once its file is
  // made; decoded ahead, an entry its turn passes over (declined at the
  // question, not made) is dropped, and an end its decoding met is not
  // carried out (RouteTerminate). An entry that goes on from the one before
  // is left to its turn, and so is every entry after such an end.
  return (entry.Flags & EF_SOLID) == 0 && !Resumed;
}

void Extractor::RunData(Archive* archive, bool noOutput, bool skipCrc, File* output,
                        UnpackedSink* sink) {
  const EntryHeader& entry = archive->Entry;
  DataStream.PackedRead = 0;
  DataStream.UnpackedWritten = 0;
  DataStream.UnpackedCrc = 0xFFFFFFFF;
  DataStream.PackedCrc = 0xFFFFFFFF;
  const bool encrypted = (entry.Flags & EF_ENCRYPTED) != 0;
  DataStream.SetDecryption(encrypted ? entry.Version : 0, Password,
                           (entry.Flags & EF_SALT) ? entry.Salt : nullptr);
  DataStream.PackedLeft = int64_t(entry.PackedSize);
  DataStream.Attach(&archive->Source, output);
  DataStream.OutputFile = output;
  DataStream.NoOutput = noOutput;
  DataStream.SkipUnpackedCrc = skipCrc;
  DataStream.Sink = sink;
  if (output != nullptr && entry.Size > 4096) output->Reserve(entry.Size);

  DecodeData(archive);
  DataStream.Sink = nullptr;
  if (archive->IsOpened()) archive->SkipToFollowing();
}

bool Extractor::RouteConsole(const char* text, int channel) {
  Extractor* self = Routed;
  if (self == nullptr) return false;
  if (self->Ahead != nullptr && !self->InCapture) {
    self->InCapture = true;
    self->Ahead->Capture.TakeText(text, channel);
    self->InCapture = false;
    return true;
  }
  // Nothing shows before the writer has shown what was queued before it.
  if (WriteBehind::Busy()) WriteBehind::Drain();
  return false;
}

void Extractor::RouteRecord() {
  Extractor* self = Routed;
  if (self != nullptr && self->Ahead == nullptr && WriteBehind::Busy()) WriteBehind::Drain();
}

void Extractor::RouteTerminate(int code) {
  (void)code;
  Extractor* self = Routed;
  if (self == nullptr) return;
  EntryJob* const job = self->Ahead;
  self->Ahead = nullptr;
  // What the writer was given comes first; an end it met ends the run here.
  WriteBehind::Drain();
  if (job == nullptr || WriteBehind::Ended()) return;
  // The entry being decoded ahead ends the run: it is shown as far as it
  // got, in its turn, then the run ends as it would have. File by file, the
  // direct path decodes an entry only once its file is made: an entry its
  // turn passes over (not made, declined) was never decoded there, so its
  // end is not met and the run goes on.
  if (self->OpenEntry(job->Turn, job->Entry, nullptr))
    job->Capture.Replay(job->Turn.Test ? nullptr : job->Turn.Output);
  else if (!job->Turn.Solid) {
    delete job->Turn.Output;
    job->Turn.Output = nullptr;
    job->Capture.Discard();
    self->ResumeAfterEscape();
  }
}

void Extractor::RunJob(void* arg) {
  EntryJob& job = *static_cast<EntryJob*>(arg);
  Extractor* self = job.Owner;
  if (self->OpenEntry(job.Turn, job.Entry, nullptr)) {
    job.Capture.Replay(job.Turn.Test ? nullptr : job.Turn.Output);
    self->EndEntry(job.Turn, job.Entry, job.Crc);
  }
  // A damaged file is still open: the File destructor removes it.
  delete job.Turn.Output;
  job.Turn.Output = nullptr;
  job.Capture.Release();
}

bool Extractor::ExtractFileEntry(RunOptions* options, Archive* archive) {
  EntryHeader& entry = archive->Entry;
  if (StopAtNextEntry) return false;
  // Only the entry right after a declined part can be its continuation.
  const bool declinedBefore = Declined;
  Declined = false;

  EntryTurn& turn = Turn;
  turn.Options = options;
  turn.Output = nullptr;
  char* entryName = turn.Name;
  CopyText(entryName, entry.EntryName, FILE_NAME_MAX);
  bool selected = MatchesMasks(options, entryName);
  SafeRelativePath(entryName, entryName);

  if (archive->EntryIsLabel()) {
    archive->SkipToFollowing();
    return true;
  }
  if (entry.Flags & EF_OLD) selected = false;
  // A name that comes to nothing after the path check names the current
  // directory or its parent: nothing is made or changed for it.
  if (IsNothingPath(entryName)) selected = false;
  // A Unix host stores the whole mode; the mapping below keeps only what a
  // DOS host could hold, and a volume change maps the continuation again.
  turn.UnixMode = entry.HostSystem == HOST_UNIX;
  turn.StoredPermissions = mode_t(entry.Attributes) & 0777;
  turn.Solid = archive->IsSolid;
  archive->MapEntryAttributes();
  turn.IsDirectory = archive->EntryIsDirectory();
  DataStream.ContinuesNextVolume = (entry.Flags & EF_SPLIT_AFTER) != 0;
  archive->Seek(archive->FollowPos - int64_t(entry.PackedSize), SEEK_FROM_START);
  // The question was asked for the file, not for the volume: a file
  // declined where it begins is passed over, silently, where it goes on.
  if (declinedBefore && (entry.Flags & EF_SPLIT_BEFORE) &&
      strcmp(entry.EntryName, DeclinedName) == 0) {
    Declined = (entry.Flags & EF_SPLIT_AFTER) != 0;
    archive->SkipToFollowing();
    return true;
  }

  turn.Skip = false;
  turn.Process = false;
  turn.Test = false;
  if (!selected) {
    if (!archive->IsSolid) {
      archive->SkipToFollowing();
      return true;
    }
    turn.Skip = true;
  }

  // A directory carries no data: the writer makes it in its turn.
  if (UseWriter && turn.IsDirectory && options->Command == 'X' && !options->TestOnly &&
      (entry.Flags & EF_ENCRYPTED) == 0) {
    archive->SkipToFollowing();
    EntryJob& job = NextJob(turn, entry);
    job.Crc = 0;
    PostJob(job);
    return true;
  }
  // Decoded now, shown and written by the writer in the entry's turn, while
  // this thread goes on with the entries after it; every text the decoding
  // prints waits in the capture.
  if (DecodesAhead(turn, archive)) {
    EntryJob& job = NextJob(turn, entry);
    Ahead = &job;
    RunData(archive, false, false, nullptr, &job.Capture);
    Ahead = nullptr;
    job.Crc = DataStream.UnpackedCrc;
    PostJob(job);
    return archive->IsOpened();
  }
  WriteBehind::Drain();

  // The entry's file is owned here until it is closed or deleted; the File
  // destructor removes a file that is still open (damaged or broken off).
  struct Owner {
    File** Held;
    ~Owner() {
      delete *Held;
      *Held = nullptr;
    }
  } owner{&turn.Output};
  if (!OpenEntry(turn, entry, archive)) return true;
  RunData(archive, turn.Test, turn.Skip, turn.Output, nullptr);
  EndEntry(turn, entry, DataStream.UnpackedCrc);
  return archive->IsOpened();
}

Extractor::EntryJob& Extractor::NextJob(const EntryTurn& turn, const EntryHeader& entry) {
  WriteBehind::WaitRoom();
  EntryJob& job = Jobs[JobsPosted % WriteBehind::QUEUE_TASKS];
  job.Owner = this;
  job.Turn = turn;
  job.Entry = entry;
  job.Capture.Begin();
  return job;
}

void Extractor::PostJob(EntryJob& job) {
  WriteBehind::Post(RunJob, &job);
  JobsPosted++;
}

void Extractor::EndEntry(EntryTurn& turn, const EntryHeader& entry, uint32_t crc) {
  const RunOptions* options = turn.Options;
  File* output = turn.Output;
  const bool encrypted = (entry.Flags & EF_ENCRYPTED) != 0;
  bool damaged = false;
  if (!turn.Skip) {
    if (crc == ~entry.DataCrc) {
      PrintOut("%s%s ", "\b\b\b\b\b ", " OK");
    } else {
      if (encrypted)
        ReportError("\nEncrypted file:  CRC failed in %s (password incorrect ?)",
                    ShownName(turn.Name).Text());
      else
        ReportError("\n%-20s - CRC failed", ShownName(turn.Name, 20).Text());
      ErrState.Record(XC_BADCRC);
      damaged = true;
    }
  } else {
    PrintOut("\b\b\b\b\b     ");
  }
  ConsoleEndLine();

  if (!turn.Test && options->Command == 'X' && output->IsOpened() && !damaged) {
    output->SetHandleTime(entry.ModTime);
    // Unix hosts: the stored rwx bits less the umask, never setuid, setgid
    // or sticky. Other hosts: the DOS attributes' read-only mapping.
    if (turn.UnixMode)
      output->CloseWithTimeAndMode(entry.ModTime, turn.StoredPermissions & ~ProcessUmask());
    else
      output->CloseWithTimeAndAttr(entry.ModTime, entry.Attributes);
  }
}

bool Extractor::OpenEntry(EntryTurn& turn, const EntryHeader& entry, Archive* archive) {
  RunOptions* options = turn.Options;
  const char* entryName = turn.Name;
  bool& skip = turn.Skip;
  bool& process = turn.Process;
  bool& test = turn.Test;

  if (entry.Flags & EF_ENCRYPTED) AskPassword(options, archive, entryName);
  CopyText(DestName, entryName, sizeof DestName);
  process = !skip;

  if (entry.Version != VERSION_LZ && entry.Method != '0') {
    ReportError("\nUnknown method in %s", ShownName(entryName).Text());
    process = false;
    ErrState.Record(XC_WARNING);
  }

  if (turn.IsDirectory) {
    // Directories carry no data; the walk moves on to the following block in
    // every case, whatever the header claims to follow it.
    if (archive != nullptr) archive->SkipToFollowing();
    if (!process) return false;
    MatchedCount++;
    if (options->TestOnly) {
      ConsoleHoldLine();
      PrintOut("\nTesting     %-56s", ShownName(entryName, 56).Text());
      PrintOut(" %s", " OK");
      ConsoleEndLine();
      return false;
    }
    // Missing parents are made on the way; a link among them, or at the
    // name itself, is never gone through.
    OutputParent parent;
    int dirFd = -1;
    const DirOutcome outcome =
        parent.Resolve(DestName, true) == BENEATH_OK ? MakeOrFindDir(parent, &dirFd) : DIR_FAILED;
    if (outcome == DIR_MADE) {
      ConsoleHoldLine();
      PrintOut("\nCreating    %-56s", ShownName(DestName, 56).Text());
      PrintOut(" %s", " OK");
      ConsoleEndLine();
    } else if (outcome == DIR_FAILED) {
      ReportError("\nCannot create directory %s", ShownName(DestName).Text());
      ErrState.Record(XC_CREATE);
      return false;
    }
    // A name taken by a link or a file gets nothing. The directory itself
    // is kept open to its owner while it is filled, and gets its mode and
    // time at the end (pending_dirs.h).
    struct stat st;
    if (dirFd >= 0 && fstat(dirFd, &st) == 0) {
      const mode_t current = st.st_mode & 07777;
      const mode_t base = outcome == DIR_MADE ? (0777 & ~ProcessUmask()) : current;
      const mode_t permissions = turn.UnixMode ? turn.StoredPermissions & ~ProcessUmask()
                                               : PermissionsFor(base, entry.Attributes);
      const mode_t filling = permissions | 0700;
      if (filling != current) (void)fchmod(dirFd, filling);
      NotePendingDir(DestName, st.st_dev, st.st_ino, permissions, entry.ModTime);
    }
    if (dirFd >= 0) close(dirFd);
    return false;
  }

  turn.Output = new File;
  File& output = *turn.Output;
  if (options->Command == 'X' && !options->TestOnly) {
    if (process) {
      bool rejected = false;
      // A Unix host's file is made with its own permission bits (the umask
      // filters them as it filters the final mode), so that it is never
      // more open than it ends up, and most files need no chmod at the end.
      output.CreateMode = turn.UnixMode ? turn.StoredPermissions : 0666;
      if (!CreateOutputFile(options, &output, DestName, nullptr, options->OverwriteMode,
                            &rejected)) {
        process = false;
        // File by file, the parts in the next volumes reach the walk.
        if (rejected && !turn.Solid && (entry.Flags & EF_SPLIT_AFTER)) {
          Declined = true;
          CopyText(DeclinedName, entry.EntryName, sizeof DeclinedName);
        }
        if (!rejected) {
          ErrState.ReportCreate(DestName);
          ErrState.Record(XC_CREATE);
          if (!IsNameValid(DestName)) {
            ReportError("\nWARNING: Attempting to correct the invalid file name");
            MakeNameValid(DestName);
            // CreateOutputFile makes the missing directories, below the
            // current directory only.
            if (CreateOutputFile(options, &output, DestName, nullptr, options->OverwriteMode,
                                 &rejected))
              process = true;
            else
              ErrState.ReportCreate(DestName);
          }
        }
      }
    }
  } else {
    test = options->TestOnly && process;
  }
  if (!process) {
    if (!turn.Solid) {
      if (archive != nullptr) archive->SkipToFollowing();
      return false;
    }
    skip = true;
    test = true;
    process = true;
  }

  if (!skip) {
    if (!test && output.IsTerminal()) {
      ReportError("\nERROR: Invalid file name %s", ShownName(DestName).Text());
      ErrState.FailWrite(DestName);
    }
    MatchedCount++;
  }
  // Testing or skipping, the entry's line goes out in one write when it is
  // done, or earlier when something waits on it (ConsoleHoldLine): a question
  // or an error shows the line first, a long entry's progress shows every
  // 100 ms, and a break writes it before its message. Extracting, its name
  // shows at once, in one write with the blank progress field (the file it
  // names is being written, and a break removes it); the rest of the line is
  // held the same way.
  if (skip) {
    ConsoleHoldLine();
    PrintOut("\nSkipping    %-56s     ", ShownName(entryName, 56).Text());
  } else if (options->TestOnly || options->Command == 'T') {
    ConsoleHoldLine();
    PrintOut("\nTesting     %-56s     ", ShownName(entryName, 56).Text());
  } else {
    PrintOut("\nExtracting  %-56s     ", ShownName(DestName, 56).Text());
    ConsoleHoldLine();
  }
  return true;
}
