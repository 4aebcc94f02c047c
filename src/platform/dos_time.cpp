// DosTime conversions through the C library's local-time functions.
#include "platform/dos_time.h"

#include <time.h>

int64_t DosTimeToUnix(DosTime dosTime) {
  struct tm t = {};
  t.tm_sec = int(dosTime & 0x1F) * 2;
  t.tm_min = int((dosTime >> 5) & 0x3F);
  t.tm_hour = int((dosTime >> 11) & 0x1F);
  t.tm_mday = int((dosTime >> 16) & 0x1F);
  t.tm_mon = int((dosTime >> 21) & 0x0F) - 1;
  t.tm_year = int(dosTime >> 25) + 80;
  t.tm_isdst = -1;
  return int64_t(mktime(&t));
}

DosTime UnixToDosTime(int64_t seconds) {
  const time_t when = time_t(seconds);
  struct tm t;
  if (localtime_r(&when, &t) == nullptr) return 0;
  // The format holds the years 1980 to 2107; earlier and later times are
  // pinned to its ends rather than wrapped into other years.
  if (t.tm_year < 80) return (1u << 21) | (1u << 16);
  if (t.tm_year > 80 + 127) return 0xFF9FBF7Du;
  return DosTime(t.tm_sec / 2) | DosTime(t.tm_min) << 5 | DosTime(t.tm_hour) << 11 |
         DosTime(t.tm_mday) << 16 | DosTime(t.tm_mon + 1) << 21 | DosTime(t.tm_year - 80) << 25;
}

static char* TwoDigits(char* out, unsigned value) {
  value %= 100;
  out[0] = char('0' + value / 10);
  out[1] = char('0' + value % 10);
  return out + 2;
}

void FormatDosTime(DosTime dosTime, char* text) {
  // "%02u-%02u-%02u %02u:%02u": every field is below 100, so two digits each.
  char* out = TwoDigits(text, (dosTime >> 16) & 0x1F);
  *out++ = '-';
  out = TwoDigits(out, (dosTime >> 21) & 0x0F);
  *out++ = '-';
  out = TwoDigits(out, (1980 + (dosTime >> 25)) % 100);
  *out++ = ' ';
  out = TwoDigits(out, (dosTime >> 11) & 0x1F);
  *out++ = ':';
  out = TwoDigits(out, (dosTime >> 5) & 0x3F);
  *out = 0;
}
