/*
 * Turns seconds since the epoch into local date and time strings. QuerySessionDateFormat asks the
 * runtime for the session's layout code and its two separators. FormatStoreDate then picks a
 * layout by that code and, for the layouts that spell the month, uses MonthName, which asks the
 * runtime to localise the month's symbol. An odd status from the runtime counts as success here.
 * Any code outside 2 to 17 falls back to year, month and day, with month and day padded.
 */
#include "store_dates.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "norbrtl64/norbrtl.h"

namespace itemstore {
namespace {

constexpr size_t kDateSize = 256;
constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// This uses the reentrant localtime_r, so no shared static tm is touched. It returns false when
// the seconds cannot be converted, and both formatters then return an empty string.
bool LocalTime(uint64_t seconds, struct tm* out) {
  time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, out) != nullptr;
}

// The session's word for a month: its 16-character symbol localised, else
// the three letters.
std::string MonthName(int month) {
  // month is tm_mon (0 to 11), so it indexes kMonths directly. The symbol is padded with spaces to
  // 16 characters, and a reply longer than 16 is cut to 16.
  char symbol[17];
  snprintf(symbol, sizeof symbol, "%-16s", kMonths[month]);
  char word[17] = "";
  int length = 17;
  if (!odd(VykShellSymbol(symbol, word, &length)) || length <= 0) return kMonths[month];
  if (length > 16) length = 16;
  return std::string(word, static_cast<size_t>(length));
}

}  // namespace

SessionDateFormat QuerySessionDateFormat() {
  SessionDateFormat format;
  char separators[16] = "";
  int code = 0;
  // On failure the code becomes 1 and both separators keep their '-' defaults.
  if (!odd(VykSessionInfo(2, separators, &code, sizeof separators))) {
    format.code = 1;
    return format;
  }
  format.code = code;
  // An empty reply keeps both defaults. A single character serves as both separators, so "/" gives
  // '/' twice, while "./" gives '.' then '/'.
  if (separators[0] != '\0') {
    format.first = separators[0];
    format.second = separators[1] != '\0' ? separators[1] : separators[0];
  }
  return format;
}

std::string FormatStoreDate(uint64_t seconds, const SessionDateFormat& format) {
  struct tm local {};
  if (!LocalTime(seconds, &local)) return "";
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1;
  int day = local.tm_mday;
  char a = format.first;
  char b = format.second;
  char out[kDateSize] = "";
  switch (format.code) {
    case 2:
      snprintf(out, sizeof out, "%04d%c%d%c%d", year, a, month, b, day);
      break;
    case 3:
      snprintf(out, sizeof out, "%02d%c%d%c%d", year, a, month, b, day);
      break;
    // Codes 4, 5, 9, 10, 14 and 15 spell the month through MonthName, which is passed the 0-based
    // tm_mon rather than the 1-based month.
    case 4:
      snprintf(out, sizeof out, "%04d%c%s%c%d", year, a, MonthName(local.tm_mon).c_str(), b, day);
      break;
    case 5:
      snprintf(out, sizeof out, "%02d%c%s%c%d", year, a, MonthName(local.tm_mon).c_str(), b, day);
      break;
    case 6:
      snprintf(out, sizeof out, "%02d%c%02d%c%04d", month, a, day, b, year);
      break;
    case 7:
      snprintf(out, sizeof out, "%d%c%d%c%04d", month, a, day, b, year);
      break;
    case 8:
      snprintf(out, sizeof out, "%d%c%d%c%02d", month, a, day, b, year);
      break;
    case 9:
      snprintf(out, sizeof out, "%s%c%d%c%04d", MonthName(local.tm_mon).c_str(), a, day, b, year);
      break;
    case 10:
      snprintf(out, sizeof out, "%s%c%d%c%02d", MonthName(local.tm_mon).c_str(), a, day, b, year);
      break;
    case 11:
      snprintf(out, sizeof out, "%02d%c%02d%c%04d", day, a, month, b, year);
      break;
    case 12:
      snprintf(out, sizeof out, "%d%c%d%c%04d", day, a, month, b, year);
      break;
    case 13:
      snprintf(out, sizeof out, "%d%c%d%c%02d", day, a, month, b, year);
      break;
    case 14:
      snprintf(out, sizeof out, "%d%c%s%c%04d", day, a, MonthName(local.tm_mon).c_str(), b, year);
      break;
    case 15:
      snprintf(out, sizeof out, "%d%c%s%c%02d", day, a, MonthName(local.tm_mon).c_str(), b, year);
      break;
    case 16:
      // Codes 16 and 17 write no separators, so first and second are ignored.
      snprintf(out, sizeof out, "%04d%02d%02d", year, month, day);
      break;
    case 17:
      snprintf(out, sizeof out, "%02d%02d%02d", year, month, day);
      break;
    default:
      snprintf(out, sizeof out, "%04d%c%02d%c%02d", year, a, month, b, day);
      break;
  }
  return out;
}

std::string FormatStoreTime(uint64_t seconds) {
  struct tm local {};
  if (!LocalTime(seconds, &local)) return "";
  char out[16];
  // Each part is padded to two digits, so 3725 seconds past local midnight gives "01:02:05".
  snprintf(out, sizeof out, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return out;
}

}  // namespace itemstore
