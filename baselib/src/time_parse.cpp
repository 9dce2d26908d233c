// Parsers of ISO 8601 and RFC 2822 date-time texts.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "baselib/timeparse.h"
#include "calendar.h"

namespace {

// A date and time as written in a text (month 1..12).
struct Fields {
  int64_t year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Longest number that a field may have; more digits do not parse.
constexpr size_t kMaxDigits = 9;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isDateSeparator(char c) {
  return c == '-' || c == '.' || c == '/';
}

size_t digitRun(std::string_view s, size_t i) {
  size_t n = 0;
  while (i + n < s.size() && isDigit(s[i + n])) ++n;
  return n;
}

int number(std::string_view s, size_t i, size_t n) {
  int v = 0;
  for (size_t k = 0; k < n; ++k) v = v * 10 + (s[i + k] - '0');
  return v;
}

// Exactly two digits at i (not followed by a third).
bool twoDigits(std::string_view s, size_t i, int& value) {
  if (digitRun(s, i) != 2) return false;
  value = number(s, i, 2);
  return true;
}

// The shared conversion: out gets the fields as written, the zone moves them
// to UTC, and a time before 1970 gives 0. Fields beyond their range roll over
// (30 February is 1 March, 24:00 the next day's midnight).
int64_t convert(const Fields& f, const char* zone, int isdst, struct tm* out) {
  using namespace baselib::calendar;
  // A UTC time of a month in range is plain arithmetic (the days, hours,
  // minutes and seconds roll over by it as they would by the library), and
  // a scan converts one per item.
  if (out == nullptr && f.month >= 1 && f.month <= 12 && std::strcmp(zone, "+0000") == 0) {
    const int64_t seconds =
        daysFromCivil(f.year, f.month, f.day) * 86400 + int64_t{f.hour} * 3600 + int64_t{f.minute} * 60 + f.second;
    return seconds > 0 ? seconds : 0;
  }
  struct tm t {};
  t.tm_year = static_cast<int>(f.year - 1900);
  t.tm_mon = f.month - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  t.tm_isdst = isdst;
  if (out != nullptr) *out = t;
  KvoTimestampToUTC(&t, zone);
  int64_t seconds = 0;
  if (KvoTimeToUTC(&seconds, &t) != 0) return 0;
  return seconds;
}

// ISO 8601 zone at i: "Z", "+hh", "+hh:mm" or "+hhmm"; also no zone at the end.
bool isoZone(std::string_view s, size_t i, std::string& zone) {
  zone = "+0000";
  if (i >= s.size() || s[i] == 'Z') return true;
  if (s[i] != '+' && s[i] != '-') return false;
  size_t run = digitRun(s, i + 1);
  int hours = 0;
  int minutes = 0;
  if (run == 4) {
    hours = number(s, i + 1, 2);
    minutes = number(s, i + 3, 2);
  } else if (run == 2) {
    hours = number(s, i + 1, 2);
    if (i + 3 < s.size() && s[i + 3] == ':' && !twoDigits(s, i + 4, minutes)) return false;
  } else {
    return false;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d%02d", s[i], hours, minutes);
  zone = text;
  return true;
}

// The time part from i; false when the text does not parse.
bool isoTime(std::string_view s, size_t i, Fields& f, std::string& zone) {
  // Skip to the first run of two, four or six digits.
  while (i < s.size()) {
    size_t run = digitRun(s, i);
    if (run == 2 || run == 4 || run == 6) break;
    ++i;
  }
  if (i >= s.size()) {
    zone = "+0000";
    return true;
  }
  size_t run = digitRun(s, i);
  f.hour = number(s, i, 2);
  if (run >= 4) f.minute = number(s, i + 2, 2);
  if (run == 6) f.second = number(s, i + 4, 2);
  i += run;
  if (run == 2) {
    // hh[:mm[:ss]], extra colons skipped.
    for (int* part : {&f.minute, &f.second}) {
      if (i >= s.size() || s[i] != ':') break;
      while (i < s.size() && s[i] == ':') ++i;
      if (!twoDigits(s, i, *part)) return false;
      i += 2;
    }
  }
  return isoZone(s, i, zone);
}

bool isWeekday(std::string_view s) {
  static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (const char* d : kDays)
    if (s.substr(0, 3) == d) return true;
  return false;
}

int monthOf(std::string_view s) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m)
    if (s.substr(0, 3) == kMonths[m]) return m + 1;
  return 0;
}

bool isRfcSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Digits at i ended by the character end; the value and the position after end.
bool numberThen(std::string_view s, size_t& i, char end, int64_t& value) {
  size_t run = digitRun(s, i);
  if (run == 0 || run > kMaxDigits || i + run >= s.size() || s[i + run] != end) return false;
  value = number(s, i, run);
  i += run + 1;
  return true;
}

// Two-digit years as RFC 2822 reads them: 00-49 are 2000-2049, 50-99 and
// three-digit years count from 1900.
int64_t rfcYear(int64_t written, size_t digits) {
  if (digits <= 2) return written < 50 ? written + 2000 : written + 1900;
  if (digits == 3) return written + 1900;
  return written;
}

}  // namespace

int64_t KvoParseIso8601(const char* text, size_t length, struct tm* out) {
  if (text == nullptr) return 0;
  std::string_view s(text, length);
  Fields f;
  size_t i = 0;
  size_t run = digitRun(s, 0);
  if (run == 8) {
    f.year = number(s, 0, 4);
    f.month = number(s, 4, 2);
    f.day = number(s, 6, 2);
    i = 8;
    if (i < s.size()) ++i;  // the "T" or blank between date and time
  } else if (run == 4) {
    f.year = number(s, 0, 4);
    i = 4;
    // A year alone or a year and month mean the first day of that span.
    if (i < s.size()) {
      if (!isDateSeparator(s[i]) || !twoDigits(s, i + 1, f.month)) return 0;
      i += 3;
      if (i < s.size() && isDateSeparator(s[i])) {
        if (!twoDigits(s, i + 1, f.day)) return 0;
        i += 3;
        if (i < s.size()) ++i;  // the "T" or blank between date and time
      }
    }
  } else {
    return 0;
  }
  std::string zone;
  if (!isoTime(s, i, f, zone)) return 0;
  return convert(f, zone.c_str(), 0, out);
}

int64_t KvoParseRfc2822(const char* text, size_t length, struct tm* out) {
  if (text == nullptr) return 0;
  std::string_view s(text, length);
  size_t i = 0;
  if (isWeekday(s)) {
    size_t blank = s.find(' ');
    if (blank == std::string_view::npos) return 0;
    i = blank + 1;
  }
  Fields f;
  size_t run = digitRun(s, i);
  if (run < 1 || run > 2 || i + run >= s.size() || s[i + run] != ' ') return 0;
  f.day = number(s, i, run);
  i += run + 1;

  f.month = monthOf(s.substr(i));
  if (f.month == 0) return 0;
  size_t blank = s.find(' ', i);
  if (blank == std::string_view::npos) return 0;
  i = blank + 1;

  int64_t year = 0, hour = 0, minute = 0, second = 0;
  size_t yearDigits = digitRun(s, i);
  if (!numberThen(s, i, ' ', year) || !numberThen(s, i, ':', hour) || !numberThen(s, i, ':', minute)) return 0;
  run = digitRun(s, i);
  if (run == 0 || run > kMaxDigits) return 0;
  second = number(s, i, run);
  i += run;
  std::string zone;
  if (i < s.size()) {
    if (s[i] != ' ') return 0;
    ++i;
    size_t end = i;
    while (end < s.size() && !isRfcSpace(s[end])) ++end;
    zone.assign(s.substr(i, end - i));
  }
  f.year = rfcYear(year, yearDigits);
  f.hour = static_cast<int>(hour);
  f.minute = static_cast<int>(minute);
  f.second = static_cast<int>(second);
  return convert(f, zone.c_str(), -1, out);
}

int64_t KvoParseTimestamp(const char* text, size_t length, struct tm* out) {
  int64_t seconds = KvoParseRfc2822(text, length, out);
  return seconds != 0 ? seconds : KvoParseIso8601(text, length, out);
}
