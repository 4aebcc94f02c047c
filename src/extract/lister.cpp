// The list command.
//
// Every column is printed with PrintOut in the fixed layout below; an entry
// takes two lines (the full name, then the figures), and the line end of an
// entry is printed by whatever comes next. The ratio is Percent(packed,
// size), so it lies in 0..100 whatever the header claims.
#include "extract/lister.h"

#include <stdio.h>
#include <string.h>

#include "archive/archive.h"
#include "base/console.h"
#include "extract/run_options.h"
#include "platform/dos_time.h"
#include "platform/percent.h"
#include "platform/shown_name.h"

namespace {

void PrintRule() {
  for (int i = 0; i < LIST_RULE_WIDTH; i++) PrintOut("-");
}

// Serves both the totals of one archive and the grand total. Each 24-byte buffer is larger than
// the 21 bytes Int64ToText may need.
void PrintTotals(uint32_t files, int64_t unpacked, int64_t packed) {
  char unpackedText[24];
  char packedText[24];
  Int64ToText(unpacked, unpackedText);
  Int64ToText(packed, packedText);
  PrintOut("\n%5lu %16s %8s %3d%%\n", (unsigned long)files, unpackedText, packedText,
           Percent(packed, unpacked));
}

}  // namespace

// Needs at least 21 bytes at text. A value whose upper half is zero or negative prints as its low
// 32 bits unsigned, so -1 comes out as 4294967295; other values take the digit loop, as 5000000000
// does with an upper half of 1.
void Int64ToText(int64_t value, char* text) {
  const uint64_t bits = uint64_t(value);
  if (int32_t(uint32_t(bits >> 32)) <= 0) {
    snprintf(text, 21, "%u", unsigned(uint32_t(bits)));
    return;
  }
  char digits[21];
  int n = 0;
  uint64_t v = bits;
  do {
    // Digits come out lowest first, so they are gathered here and reversed into text below.
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  text[n] = 0;
}

// Both layouts fill ten columns, so the CRC column lines up whichever host wrote the entry. An
// unlisted host prints nothing.
void FormatAttributes(uint32_t a, int host) {
  switch (host) {
    case HOST_DOS:
    case HOST_OS2:
    case HOST_WIN32:
    case HOST_MACOS:
      PrintOut("  %c%c%c%c%c%c  ", (a & 0x08) ? 'V' : '.', (a & 0x10) ? 'D' : '.',
               (a & 0x01) ? 'R' : '.', (a & 0x02) ? 'H' : '.', (a & 0x04) ? 'S' : '.',
               (a & 0x20) ? 'A' : '.');
      break;
    case HOST_UNIX:
    case HOST_BEOS: {
      const uint32_t type = a & 0xF000;
      PrintOut("%s", type == 0x4000 ? "d" : type == 0xA000 ? "l" : "-");
      // The set-id bit shares the execute position: small s with execute, capital S without.
      // Attributes 0x89ED print as -rwsr-xr-x.
      const char ownerExec = (a & 0x40) ? ((a & 0x800) ? 's' : 'x') : ((a & 0x800) ? 'S' : '-');
      const char groupExec = (a & 0x08) ? ((a & 0x400) ? 's' : 'x') : ((a & 0x400) ? 'S' : '-');
      PrintOut("%c%c%c%c%c%c%c%c%c", (a & 0x100) ? 'r' : '-', (a & 0x80) ? 'w' : '-', ownerExec,
               (a & 0x20) ? 'r' : '-', (a & 0x10) ? 'w' : '-', groupExec, (a & 0x04) ? 'r' : '-',
               (a & 0x02) ? 'w' : '-', (a & 0x01) ? 'x' : '-');
      break;
    }
    default:
      break;
  }
}

void ListEntry(const EntryHeader& entry, bool* titlePrinted) {
  if (!*titlePrinted) {
    PrintOut("\nPathname/Comment\n            ");
    PrintOut("      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n");
    PrintRule();
    *titlePrinted = true;
  }
  PrintOut("\n%c", (entry.Flags & EF_ENCRYPTED) ? '*' : ' ');
  PrintOut("%s\n%12s ", ShownName(entry.EntryName).Text(), "");
  char sizeText[24];
  char packedText[24];
  Int64ToText(entry.Size, sizeText);
  Int64ToText(int64_t(entry.PackedSize), packedText);
  PrintOut(" %8s %8s ", sizeText, packedText);
  const bool before = (entry.Flags & EF_SPLIT_BEFORE) != 0;
  const bool after = (entry.Flags & EF_SPLIT_AFTER) != 0;
  if (before && after)
    PrintOut(" <->");
  else if (before)
    PrintOut(" <--");
  else if (after)
    PrintOut(" -->");
  else
    PrintOut("%3d%%", Percent(int64_t(entry.PackedSize), entry.Size));
  char timeText[DOS_TIME_TEXT + 1];
  FormatDosTime(entry.ModTime, timeText);
  PrintOut(" %s ", timeText);
  FormatAttributes(entry.Attributes, entry.HostSystem);
  PrintOut(" %8.8lX", (unsigned long)entry.DataCrc);
  PrintOut(" m%d", entry.Method - 0x30);
  const int dict = (entry.Flags & EF_DICT_MASK) >> 5;
  if (dict == 7)
    PrintOut(" ");
  else
    PrintOut("%c", 'a' + dict);
  PrintOut(" %d.%d", entry.Version / 10, entry.Version % 10);
}

void PrintServiceComment(RunOptions* options, Archive* archive) {
  (void)options;
  if (strcmp(archive->Service.EntryName, "CMT") != 0) return;
  DynArray<uint8_t> text;
  const int n = archive->ReadCommentText(text);
  if (n <= 0) return;
  PrintOut("\nComment: ");
  // The length is passed along, so the text needs no closing zero.
  PrintComment(reinterpret_cast<const char*>(text.Items), size_t(n));
}

void ListCommand(RunOptions* options) {
  uint32_t grandFiles = 0;
  int64_t grandUnpacked = 0;
  int64_t grandPacked = 0;
  int archivesListed = 0;
  char name[FILE_NAME_MAX];
  options->Archives.Rewind();
  for (;;) {
    memset(name, 0, sizeof name);
    if (!options->Archives.NextInto(name, nullptr, sizeof name - 1)) break;
    Archive archive(options->Password);
    if (!archive.OpenOrReport(name, nullptr)) continue;
    uint32_t files = 0;
    int64_t unpacked = 0;
    int64_t packed = 0;
    bool lastSelected = true;
    if (!archive.Identify(true)) {
      if (options->Archives.ItemCount <= 1)
        PrintOut("\n%s is not VOK archive", ShownName(name).Text());
      continue;
    }
    bool titlePrinted = false;
    archive.DisplayComment();
    PrintOut("\n");
    if (archive.IsSolid) PrintOut("Solid ");
    if (archive.PayloadOffset != 0) PrintOut("SFX ");
    PrintOut("%s", archive.IsVolume ? (archive.IsSolid ? "volume" : "Volume")
                                    : (archive.IsSolid ? "archive" : "Archive"));
    PrintOut(" %s\n", ShownName(name).Text());

    while (archive.ReadNextHeader() > 0) {
      if (archive.CurrentKind == BK_ENTRY) {
        const EntryHeader& entry = archive.Entry;
        lastSelected = MatchesMasks(options, entry.EntryName);
        if (lastSelected) {
          ListEntry(entry, &titlePrinted);
          if ((entry.Flags & EF_SPLIT_BEFORE) == 0) {
            files++;
            unpacked = int64_t(uint64_t(unpacked) + uint64_t(entry.Size));
          }
          packed = int64_t(uint64_t(packed) + entry.PackedSize);
        }
      } else if (archive.CurrentKind == BK_SERVICE) {
        if (lastSelected) PrintServiceComment(options, &archive);
      }
      archive.SkipToFollowing();
    }

    if (titlePrinted) {
      PrintOut("\n");
      PrintRule();
      PrintTotals(files, unpacked, packed);
      grandFiles += files;
      grandUnpacked = int64_t(uint64_t(grandUnpacked) + uint64_t(unpacked));
      grandPacked = int64_t(uint64_t(grandPacked) + uint64_t(packed));
    } else {
      PrintOut("  0 files\n");
    }
    archivesListed++;
  }
  if (archivesListed > 1) PrintTotals(grandFiles, grandUnpacked, grandPacked);
}
