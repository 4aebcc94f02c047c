// The list command: the archive line, the comment, a two-line record per
// entry under a column title, and a totals line (grand totals when more than
// one archive was listed). Nothing but comments is unpacked.
#pragma once

#include <stdint.h>

struct RunOptions;
struct EntryHeader;
class Archive;

enum { LIST_RULE_WIDTH = 79 };

void ListCommand(RunOptions* options);
void ListEntry(const EntryHeader& entry, bool* titlePrinted);
void FormatAttributes(uint32_t attributes, int host);
void PrintServiceComment(RunOptions* options, Archive* archive);
// Decimal text of value into text (at least 21 bytes): the low 32 bits when
// the high half is 0 or negative, the full 64-bit value otherwise.
void Int64ToText(int64_t value, char* text);
