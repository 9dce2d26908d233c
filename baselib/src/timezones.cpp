// Time-zone designations applied to broken-down times, and UTC seconds of a
// broken-down time.
#include <climits>
#include <cstring>

#include "baselib/timeparse.h"
#include "calendar.h"

namespace {

struct NamedZone {
  const char* name;
  int minutes;  // east of UTC
};

// GMT and UTC are handled before the table.
constexpr NamedZone kZones[] = {
    {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60},
    {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}, {"CET", 1 * 60},  {"EET", 2 * 60},
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Offset east of UTC in seconds; false for a name the table lacks.
bool zoneOffset(const char* zone, int64_t& seconds) {
  if (zone[0] == '+' || zone[0] == '-') {
    int64_t n = 0;
    int digits = 0;
    for (const char* p = zone + 1; isDigit(*p); ++p, ++digits)
      if (n < 100000000) n = n * 10 + (*p - '0');
    int64_t hours = digits >= 3 ? n / 100 : n;
    int64_t minutes = digits >= 3 ? n % 100 : 0;
    seconds = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    return true;
  }
  for (const NamedZone& z : kZones) {
    if (std::strcmp(z.name, zone) == 0) {
      seconds = static_cast<int64_t>(z.minutes) * 60;
      return true;
    }
  }
  return false;
}

}  // namespace

int KvoTimestampToUTC(struct tm* tm, const char* zone) {
  using namespace baselib::calendar;
  if (zone == nullptr || *zone == '\0') return 0;
  if (tm == nullptr) return -1;
  if (std::strcmp(zone, "GMT") == 0 || std::strcmp(zone, "UTC") == 0) {
    tm->tm_isdst = 0;
    return 0;
  }
  int64_t offset = 0;
  if (!zoneOffset(zone, offset)) return -1;

  int64_t secs = static_cast<int64_t>(tm->tm_hour) * 3600 + static_cast<int64_t>(tm->tm_min) * 60 + tm->tm_sec - offset;
  int64_t shift = floorDiv(secs, 86400);
  secs -= shift * 86400;
  if (shift != 0) {
    // Offsets beyond a day move the date as often as needed.
    int64_t year = static_cast<int64_t>(tm->tm_year) + 1900 + floorDiv(tm->tm_mon, 12);
    int month = static_cast<int>(tm->tm_mon - floorDiv(tm->tm_mon, 12) * 12) + 1;
    Date d = civilFromDays(daysFromCivil(year, month, tm->tm_mday) + shift);
    if (d.year - 1900 > INT_MAX || d.year - 1900 < INT_MIN) return -1;
    tm->tm_year = static_cast<int>(d.year - 1900);
    tm->tm_mon = d.month - 1;
    tm->tm_mday = d.day;
  }
  tm->tm_hour = static_cast<int>(secs / 3600);
  tm->tm_min = static_cast<int>(secs % 3600 / 60);
  tm->tm_sec = static_cast<int>(secs % 60);
  tm->tm_isdst = 0;
  return 0;
}

int KvoTimeToUTC(int64_t* out, struct tm* tm) {
  if (out != nullptr) *out = 0;
  if (tm == nullptr) return -1;
  // timegm reads no time zone: other threads never see TZ change.
  time_t t = timegm(tm);
  if (t < 0) return -1;
  if (out != nullptr) *out = static_cast<int64_t>(t);
  return 0;
}
