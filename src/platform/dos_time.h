// DosTime: the packed 32-bit local date and time of entry headers.
//
//   bits 0-4 seconds/2, 5-10 minutes, 11-15 hours,
//   16-20 day, 21-24 month (1-12), 25-31 years since 1980.
//
// The fields run from the year down, so two values compare chronologically as
// unsigned integers. Seconds since 1970 are 64-bit here: the format reaches
// the year 2107.
#pragma once

#include <stdint.h>

typedef uint32_t DosTime;

enum { DOS_TIME_TEXT = 15 };

// Local time to seconds since 1970 (mktime; daylight saving left to it).
int64_t DosTimeToUnix(DosTime dosTime);
// Seconds since 1970 to local DosTime (localtime_r); odd seconds are lost.
DosTime UnixToDosTime(int64_t seconds);
// "DD-MM-YY HH:MM" into text (at least DOS_TIME_TEXT bytes).
void FormatDosTime(DosTime dosTime, char* text);
