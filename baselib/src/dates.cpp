// Date arithmetic: days, weeks, months and years, aligned and packed.
#include "baselib/dates.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include "baselib_internal/ascii.h"
#include "calendar.h"
#include "norbconf_store.h"

namespace {

// Day and week steps add fixed seconds, so across a daylight-saving change the local clock time
// moves by that change.
constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 7 * kDay;

// NORB_FIRST_WEEKDAY: a digit (7-9 count as Sunday) or a day name of at
// least three letters; Monday otherwise.
int firstWeekday() {
  const char* value = baselib::norbconf::query("NORB_FIRST_WEEKDAY", 7, false);
  if (value == nullptr) return 1;
  // Only the first character counts: "12" is read as 1, Monday.
  if (value[0] >= '0' && value[0] <= '9') {
    int digit = value[0] - '0';
    return digit >= 7 ? 0 : digit;
  }
  static constexpr const char* kNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  for (int day = 0; day < 7; ++day) {
    if (baselib::startsWithNoCase(value, kNames[day])) return day;
  }
  return 1;
}

bool localTime(int64_t seconds, struct tm& out) {
  time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

// Seconds of a local broken-down time; the zone decides daylight saving for
// the new date, so the clock time stays what the fields say.
bool fromLocal(struct tm& lt, int64_t& seconds) {
  // tm_isdst -1 lets mktime choose. errno is cleared first because -1 is also the valid result for
  // one second before the epoch.
  lt.tm_isdst = -1;
  errno = 0;
  time_t t = mktime(&lt);
  if (t == static_cast<time_t>(-1) && errno != 0) return false;
  seconds = static_cast<int64_t>(t);
  return true;
}

bool moveMonths(int64_t time, int32_t count, int alignment, int64_t& result) {
  struct tm lt {};
  if (!localTime(time, lt)) return false;
  // Year and month become one count: November 2024 (tm_year 124, tm_mon 10) plus 3 gives 1501,
  // which splits into tm_year 125 and tm_mon 1, February 2025. Floor division keeps the month in
  // 0..11 when the count is negative.
  int64_t total = static_cast<int64_t>(lt.tm_year) * 12 + lt.tm_mon + count;
  int64_t year = baselib::calendar::floorDiv(total, 12);
  if (year > INT_MAX || year < INT_MIN) return false;
  lt.tm_year = static_cast<int>(year);
  lt.tm_mon = static_cast<int>(total - year * 12);
  if (alignment == KVO_ALIGN_KEEP) {
    // KEEP clamps the day to the new month's length, so 31 January plus one month gives the last
    // day of February.
    int last = baselib::calendar::daysInMonth(year + 1900, lt.tm_mon + 1);
    if (lt.tm_mday > last) lt.tm_mday = last;
  } else {
    lt.tm_mday = 1;
  }
  return fromLocal(lt, result);
}

bool moveYears(int64_t time, int32_t count, int alignment, int64_t& result) {
  struct tm lt {};
  if (!localTime(time, lt)) return false;
  int64_t year = static_cast<int64_t>(lt.tm_year) + count;
  if (year > INT_MAX || year < INT_MIN) return false;
  lt.tm_year = static_cast<int>(year);
  // Only 29 February needs clamping. Any alignment other than KEEP or MONTH moves to 1 January.
  if (alignment == KVO_ALIGN_KEEP) {
    if (lt.tm_mon == 1 && lt.tm_mday == 29 && !baselib::calendar::isLeapYear(year + 1900)) lt.tm_mday = 28;
  } else if (alignment == KVO_ALIGN_MONTH) {
    lt.tm_mday = 1;
  } else {
    lt.tm_mon = 0;
    lt.tm_mday = 1;
  }
  return fromLocal(lt, result);
}

}  // namespace

int KvoDateDelta(int64_t time, int32_t count, int unit, int alignment, int flags, int64_t* newTime,
                 int32_t* packedDate) {
  int64_t result = 0;
  switch (unit) {
    case KVO_DATE_DAY:
      // 64-bit offsets: counts beyond 24,855 days do not wrap around.
      result = time + static_cast<int64_t>(count) * kDay;
      break;
    case KVO_DATE_WEEK: {
      int first = firstWeekday();
      result = time + static_cast<int64_t>(count) * kWeek;
      if (alignment != KVO_ALIGN_KEEP) {
        struct tm lt {};
        if (!localTime(time, lt)) return -1;
        // Steps back to the first weekday at the same clock time: with Monday first, a Thursday
        // (tm_wday 4) goes back (4 - 1 + 7) % 7 = 3 days.
        result -= static_cast<int64_t>((lt.tm_wday - first + 7) % 7) * kDay;
      }
      break;
    }
    case KVO_DATE_MONTH:
      if (!moveMonths(time, count, alignment, result)) return -1;
      break;
    case KVO_DATE_YEAR:
      if (!moveYears(time, count, alignment, result)) return -1;
      break;
    default:
      return -1;
  }

  int32_t packed = 0;
  if (packedDate != nullptr) {
    struct tm lt {};
    if (!localTime(result, lt)) return -1;
    int64_t year = static_cast<int64_t>(lt.tm_year) + 1900;
    // After this check year * 512 fits in 32 bits, and month and day, adding at most 415, still
    // fit.
    if (year > INT32_MAX / 512 || year < INT32_MIN / 512) return -1;
    // Packed as year * 512 + month * 32 + day, month and day only when their flags are set: 15
    // March 2024 with both gives 1036288 + 96 + 15 = 1036399.
    packed = static_cast<int32_t>(year * 512);
    if (flags & KVO_DATE_WITH_MONTH) packed += (lt.tm_mon + 1) * 32;
    if (flags & KVO_DATE_WITH_DAY) packed += lt.tm_mday;
  }
  // Outputs are written only after every step succeeded, so a failure leaves both untouched.
  if (newTime != nullptr) *newTime = result;
  if (packedDate != nullptr) *packedDate = packed;
  return 0;
}
