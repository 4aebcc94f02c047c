// Volume continuation: from one volume of a set to the next.
//
// An entry (or service block) whose packed data does not fit one volume
// carries EF_SPLIT_AFTER; the data goes on in the next volume behind a header
// with EF_SPLIT_BEFORE, which carries the size of the part stored there. In a
// part that continues, DataCrc is the CRC-32 of the packed bytes stored in
// that volume, so a damaged volume is named even though the entry is checked
// only as a whole at its end. The first volume of a self-extracting set is
// the running program; the names of the others follow from it
// (AdvanceVolumeName).
//
// MergeNextVolume is reached two ways: by the packed stream in the middle of
// an entry's data (with the stream, which then reads on at the new position
// inside the same ReadPacked call), and by the extraction walk at an end
// block that announces a next volume (without a stream). Either way the same
// Archive object stands for the new volume afterwards: file, Name, archive
// header, flags and positions are the new volume's.
//
// A damaged set must not make the stream read on with the sizes of the
// previous volume's header: a new volume that holds neither the continuation
// nor an end block ends the continuation as a failure, the file closed, so
// the entry ends in a CRC failure and the walk stops there.

#include <string.h>

#include "archive/archive.h"
#include "base/console.h"
#include "base/prompts.h"
#include "platform/filesys.h"
#include "platform/shown_name.h"
#include "platform/volume_name.h"

namespace {

// Versions up to this one did not keep the packed CRC of a volume's part.
const int VERSION_NO_PACKED_CRC = 19;
// A part whose packed CRC was not recorded.
const uint32_t PACKED_CRC_UNSET = 0xFFFFFFFF;

}  // namespace

bool AskNextDisk(const char* name) {
  PrintErr("\nInsert disk with %s", ShownName(name).Text());
  const int answer = AskChoice("_Continue_Quit");
  if (answer == 2) return false;
  // An answer that matches no choice retries, except at the end of input.
  return !(answer == 0 && InputEnded());
}

bool Archive::MergeNextVolume(PackedStream* stream, bool showName, char command) {
  const bool serviceKind = CurrentKind == BK_SERVICE;
  EntryHeader* const split = serviceKind ? &Service : &Entry;
  const int splitKind = serviceKind ? BK_SERVICE : BK_ENTRY;
  const bool isSplit = (CurrentKind == BK_ENTRY || CurrentKind == BK_SERVICE) &&
                       (split->Flags & EF_SPLIT_AFTER) != 0;

  if (stream != nullptr && isSplit && split->Version > VERSION_NO_PACKED_CRC &&
      split->DataCrc != PACKED_CRC_UNSET && split->DataCrc != ~stream->PackedCrc)
    ReportError("\n%-20s : packed data CRC failed in volume %s",
                ShownName(split->EntryName, 20).Text(), ShownName(Name).Text());

  Close();
  char next[VOLUME_NAME_BUFFER];
  CopyText(next, Name, sizeof next);
  const bool oldNumbering = (ArcHeader.Flags & AF_NEW_NUMBERING) == 0;
  if (!AdvanceVolumeName(next, oldNumbering)) {
    // The next name would not fit a name buffer: no such volume can exist.
    ReportError("\nCannot find volume %s", ShownName(next).Text());
    return false;
  }
  while (!Open(next, nullptr, false)) {
    if (!NameExists(next)) {
      ReportError("\nCannot find volume %s", ShownName(next).Text());
      return false;
    }
    if (!AskNextDisk(next)) return false;
  }

  IdentifyOrExit(true);
  if (command == 'T')
    PrintOut("\n\nTesting archive %s\n", ShownName(Name).Text());
  else if (command == 'X')
    PrintOut("\n\nExtracting from %s\n", ShownName(Name).Text());

  if (isSplit) {
    if (FindBlockOfKind(splitKind) == 0 && CurrentKind != BK_END) {
      // Neither the continuation nor an end block: the set is damaged here.
      Close();
      return false;
    }
  } else {
    ReadNextHeader();
  }

  if (CurrentKind == BK_ENTRY) {
    MapEntryAttributes();
    Seek(FollowPos - int64_t(Entry.PackedSize), SEEK_FROM_START);
  }
  // Service data (a comment being shown) has no entry line to continue.
  if (showName && !serviceKind) {
    PrintOut("\n...         %-56s", ShownName(Entry.EntryName, 56).Text());
    PrintOut("     ");
  }
  if (stream != nullptr) {
    if (CurrentKind == BK_END) {
      stream->ContinuesNextVolume = false;
      stream->PackedLeft = 0;
    } else {
      stream->ContinuesNextVolume = (split->Flags & EF_SPLIT_AFTER) != 0;
      // Service data counts the low half of its packed size only.
      stream->PackedLeft = serviceKind ? int64_t(split->PackedLow) : int64_t(split->PackedSize);
    }
    stream->PackedCrc = 0xFFFFFFFF;
  }
  return true;
}
