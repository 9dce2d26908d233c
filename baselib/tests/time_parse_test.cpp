/*
 * Tests the timestamp parsers (KvoParseIso8601, KvoParseRfc2822, KvoParseTimestamp), the in-place
 * zone shift KvoTimestampToUTC, the UTC conversion KvoTimeToUTC and the formatter
 * KvoFormatIso8601. Most parse cases go through expectParses, which calls a parser without an out
 * record and compares the seconds, turned into UTC text by utc(), with the expected string, or
 * expects 0 where the text must be refused. Since results are checked as formatted text, every
 * parse test also relies on the formatter. ScopedTz sets TZ for one test, so the tests can show
 * that results do not follow the local zone and that TZ is left as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "baselib/timeparse.h"
#include "test_support.h"

namespace {

// The formatter writes into the 32-byte stack buffer and returns it; the std::string copies the
// text before the buffer goes out of scope.
std::string utc(int64_t seconds) {
  char text[32];
  return KvoFormatIso8601(seconds, text, sizeof text);
}

// TZ for one scope, in effect at once and undone afterwards.
class ScopedTz {
public:
  // tzset is called once the variable is set, so the C library reads the new zone now rather than
  // at some later time call.
  explicit ScopedTz(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTz() {
    // The old TZ must be restored before tzset runs again; members are only destroyed after this
    // body, so the optional is emptied by hand first.
    env_.reset();
    tzset();
  }

private:
  std::optional<testsupport::ScopedEnv> env_;
};

struct Case {
  const char* text;
  const char* expected;  // UTC, or nullptr when the text must not parse
};

// The length comes from strlen, so the parser never sees the terminator; a refused text is
// recognised by a result of 0.
void expectParses(int64_t (*parse)(const char*, size_t, struct tm*), const Case& c) {
  int64_t seconds = parse(c.text, std::strlen(c.text), nullptr);
  if (c.expected == nullptr) {
    EXPECT_EQ(seconds, 0) << c.text;
  } else {
    EXPECT_EQ(utc(seconds), c.expected) << c.text;
  }
}

// Worked offsets: "-0230" adds 2:30, so 10:20:30 becomes 12:50:30; "+01:00" at 00:30 on 1 March
// 2024 goes back over the leap day to 29 February 23:30. Text after a complete zone is ignored.
TEST(TimeParseIso, ParsesTheAcceptedForms) {
  const Case cases[] = {
      {"2024-03-01T10:20:30Z", "2024-03-01 10:20:30"},
      {"20240301T102030Z", "2024-03-01 10:20:30"},
      {"2024/03/01 10:20:30", "2024-03-01 10:20:30"},
      {"2024.03.01 10:20:30", "2024-03-01 10:20:30"},
      {"2024-03-01T102030Z", "2024-03-01 10:20:30"},
      {"2024-03-01 1020", "2024-03-01 10:20:00"},
      {"2024-03-01T10::20", "2024-03-01 10:20:00"},
      {"2024-03-01T10:20+01:00", "2024-03-01 09:20:00"},
      {"2024-03-01T10:20:30+05", "2024-03-01 05:20:30"},
      {"2024-03-01T10:20:30-0230", "2024-03-01 12:50:30"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29 23:30:00"},
      {"2023-03-01T00:30:00+01:00", "2023-02-28 23:30:00"},
      {"2024-05-01T00:30:00+01:00", "2024-04-30 23:30:00"},
      {"2024-01-01T00:30:00+0100", "2023-12-31 23:30:00"},
      {"2023-12-31T23:30:00-01:00", "2024-01-01 00:30:00"},
      {"2024-03-01T10:20:30Z trailing text", "2024-03-01 10:20:30"},
      {"2024-03-01", "2024-03-01 00:00:00"},
      // A year, or a year and month, mean the first day of that span.
      {"2024-03", "2024-03-01 00:00:00"},
      {"2024", "2024-01-01 00:00:00"},
  };
  for (const Case& c : cases) expectParses(KvoParseIso8601, c);
}

// A one-digit zone hour such as "+1" is refused, while "+05" is accepted; a blank before the zone,
// a one-digit month and a date before 1970 are refused too.
TEST(TimeParseIso, RejectsMalformedTexts) {
  const Case cases[] = {
      {"2024-03-01T10:20:30.5Z", nullptr},  // fraction where a zone may start
      {"2024-03-01T10:20:30 +01:00", nullptr},
      {"2024-3-01", nullptr},
      {"2024-031", nullptr},
      {"202403", nullptr},
      {"24-03-01", nullptr},
      {"2024T10:00", nullptr},
      {"2024-03-01T10:2", nullptr},
      {"2024-03-01T10:20:30+1", nullptr},
      {"2024-03-01T10:20:30+01:0", nullptr},
      {"1969-12-31T23:59:59Z", nullptr},
      {"0099-01-01", nullptr},  // the year as written, not 1999
      {"", nullptr},
      {"T10:00", nullptr},
  };
  for (const Case& c : cases) expectParses(KvoParseIso8601, c);
}

// Fields beyond their range are not refused: the conversion rolls them over
// into the next day, month or year, after the zone is applied.
TEST(TimeParse, FieldsBeyondTheirRangeRollOver) {
  // Worked case: "+01:99" is 159 minutes, so 10:00 becomes 07:21.
  const Case iso[] = {
      {"2024-02-30T00:00:00Z", "2024-03-01 00:00:00"},
      {"2023-02-29", "2023-03-01 00:00:00"},
      {"2024-04-31", "2024-05-01 00:00:00"},
      {"2024-03-00", "2024-02-29 00:00:00"},
      {"2024-13-01", "2025-01-01 00:00:00"},
      {"2024-00-15", "2023-12-15 00:00:00"},
      {"2024-12-31T24:00:00Z", "2025-01-01 00:00:00"},
      {"2024-03-01T10:60", "2024-03-01 11:00:00"},
      {"2024-03-01T23:59:60Z", "2024-03-02 00:00:00"},
      {"20241232T000000Z", "2025-01-01 00:00:00"},
      {"2024-02-30T00:30:00+01:00", "2024-02-29 23:30:00"},  // zone first, then the roll-over
      {"2024-03-01T10:00+01:99", "2024-03-01 07:21:00"},
      {"1970-01-00T12:00:00Z", nullptr},  // rolls back before 1970
  };
  for (const Case& c : iso) expectParses(KvoParseIso8601, c);
  // "29 Feb 2023 23:59:60 +0100": taking off the zone gives 29 Feb 22:59:60, which rolls over to
  // 23:00, and 29 February of 2023 becomes 1 March. "00:90:00 EST" becomes 01:30 plus five hours,
  // so 06:30.
  const Case rfc[] = {
      {"31 Feb 2024 10:00:00 GMT", "2024-03-02 10:00:00"},
      {"Sun, 31 Dec 2023 25:00:00 GMT", "2024-01-01 01:00:00"},
      {"29 Feb 2023 23:59:60 +0100", "2023-03-01 23:00:00"},
      {"1 Jan 2024 00:90:00 EST", "2024-01-01 06:30:00"},
  };
  for (const Case& c : rfc) expectParses(KvoParseRfc2822, c);

  // The out record keeps the fields as written, not normalised: tm_mon 1 is February (zero-based)
  // with day 30 and hour 25, while the returned seconds roll over to 2 March 01:00.
  struct tm out {};
  const char text[] = "2024-02-30T25:00:00Z";
  ASSERT_EQ(utc(KvoParseIso8601(text, std::strlen(text), &out)), "2024-03-02 01:00:00");
  EXPECT_EQ(out.tm_mon, 1);  // as written
  EXPECT_EQ(out.tm_mday, 30);
  EXPECT_EQ(out.tm_hour, 25);
}

// A length of 10 covers only "2024-03-01", so the time is ignored; the four-byte array has no
// terminator and still parses as a bare year.
TEST(TimeParseIso, ReadsOnlyTheGivenLength) {
  const char text[] = "2024-03-01T10:20:30Z";
  EXPECT_EQ(utc(KvoParseIso8601(text, 10, nullptr)), "2024-03-01 00:00:00");
  char unterminated[4] = {'2', '0', '2', '4'};
  EXPECT_EQ(utc(KvoParseIso8601(unterminated, sizeof unterminated, nullptr)), "2024-01-01 00:00:00");
}

// Named zones are shifted by their fixed offsets (EST +5, EDT +4, PST +8, CET -1, EET -2 hours);
// two-digit years follow RFC 2822, where 00 to 49 mean 20xx and 50 to 99 mean 19xx.
TEST(TimeParseRfc2822, ParsesZonesAndForms) {
  const Case cases[] = {
      {"Mon, 25 Dec 2023 10:00:00 EST", "2023-12-25 15:00:00"},
      {"Mon, 25 Dec 2023 10:00:00 EDT", "2023-12-25 14:00:00"},
      {"Mon, 25 Dec 2023 10:00:00 +0100", "2023-12-25 09:00:00"},
      {"Mon, 25 Dec 2023 10:00:00 -0530", "2023-12-25 15:30:00"},
      {"Mon, 25 Dec 2023 10:00:00 CET", "2023-12-25 09:00:00"},
      {"Mon, 25 Dec 2023 10:00:00 EET", "2023-12-25 08:00:00"},
      {"Mon, 25 Dec 2023 10:00:00 PST", "2023-12-25 18:00:00"},
      {"Mon, 25 Dec 2023 10:00:00 CEST", "2023-12-25 10:00:00"},  // unknown zone: taken as UTC
      {"Mon, 25 Dec 2023 10:00:00 GMT (comment)", "2023-12-25 10:00:00"},
      {"Mon, 25 Dec 2023 10:00:00  +0100", "2023-12-25 10:00:00"},  // blank after the blank: no zone
      {"Mon, 25 Dec 2023 10:00:00", "2023-12-25 10:00:00"},
      {"Mon, 01 Jan 2024 00:30:00 +0100", "2023-12-31 23:30:00"},
      {"5 Dec 2023 10:00:00 GMT", "2023-12-05 10:00:00"},
      {"Tue, 05 December 2023 10:00:00 GMT", "2023-12-05 10:00:00"},
      {"5 Dec 23 10:00:00 GMT", "2023-12-05 10:00:00"},  // two-digit years as RFC 2822 reads them
      {"5 Dec 99 10:00:00 GMT", "1999-12-05 10:00:00"},
  };
  for (const Case& c : cases) expectParses(KvoParseRfc2822, c);
}

// The month must keep its case, the day has at most two digits and single blanks separate the
// fields.
TEST(TimeParseRfc2822, RejectsMalformedTexts) {
  const Case cases[] = {
      {"Mon, 25 Dec 2023 10:00 GMT", nullptr},  // seconds are required
      {"Mon, 25 dec 2023 10:00:00 GMT", nullptr},
      {"Mon, 125 Dec 2023 10:00:00 GMT", nullptr},
      {"Mon, 25  Dec 2023 10:00:00 GMT", nullptr},
      {"Mon, 25 Dec 2023 10:00:00x", nullptr},
      {"Mon, 25 Dec 2023 10-00-00", nullptr},
      {"25 Dec 1969 10:00:00 GMT", nullptr},
      {"Monday", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) expectParses(KvoParseRfc2822, c);
}

// tm_year counts from 1900, so 124 is 2024. The ISO record keeps 00:30 on 1 March although the UTC
// result falls on 29 February; tm_isdst is 0 there but -1 from the RFC parser.
TEST(TimeParse, OutRecordHoldsTheTimeAsWrittenOnlyWhenParsed) {
  struct tm out {};
  const char iso[] = "2024-03-01T00:30:00+01:00";
  ASSERT_NE(KvoParseIso8601(iso, std::strlen(iso), &out), 0);
  EXPECT_EQ(out.tm_year, 124);
  EXPECT_EQ(out.tm_mon, 2);
  EXPECT_EQ(out.tm_mday, 1);
  EXPECT_EQ(out.tm_hour, 0);
  EXPECT_EQ(out.tm_min, 30);
  EXPECT_EQ(out.tm_isdst, 0);
  EXPECT_EQ(out.tm_wday, 0);
  EXPECT_EQ(out.tm_yday, 0);

  const char rfc[] = "Mon, 25 Dec 2023 10:00:00 EST";
  ASSERT_NE(KvoParseRfc2822(rfc, std::strlen(rfc), &out), 0);
  EXPECT_EQ(out.tm_hour, 10);
  EXPECT_EQ(out.tm_mday, 25);
  EXPECT_EQ(out.tm_isdst, -1);

  // tm_year 77 marks the record, so the test can show that a failed parse leaves it as it was.
  struct tm untouched {};
  untouched.tm_year = 77;
  const char bad[] = "2024-03-01T10:20:30.5Z";
  EXPECT_EQ(KvoParseTimestamp(bad, std::strlen(bad), &untouched), 0);
  EXPECT_EQ(untouched.tm_year, 77);
}

// 10:00 EST is 15:00 UTC, so both texts must give the same seconds.
TEST(TimeParse, TimestampTriesRfc2822ThenIso8601) {
  const char rfc[] = "Mon, 25 Dec 2023 10:00:00 EST";
  const char iso[] = "2023-12-25T15:00:00Z";
  EXPECT_EQ(KvoParseTimestamp(rfc, std::strlen(rfc), nullptr), KvoParseTimestamp(iso, std::strlen(iso), nullptr));
  EXPECT_EQ(utc(KvoParseTimestamp(iso, std::strlen(iso), nullptr)), "2023-12-25 15:00:00");
}

TEST(TimeParse, ResultDoesNotDependOnTheLocalZoneAndLeavesTzAlone) {
  ScopedTz tz("America/New_York");
  const char iso[] = "2024-07-01T12:00:00Z";
  EXPECT_EQ(utc(KvoParseIso8601(iso, std::strlen(iso), nullptr)), "2024-07-01 12:00:00");
  EXPECT_STREQ(getenv("TZ"), "America/New_York");
}

// Each zone is applied to 2024-03-01 10:00; "-1400" adds 14 hours and crosses to day 2, and
// "+0530" gives 04:30.
TEST(TimeZones, AppliesNamedAndNumericDesignations) {
  struct Zone {
    const char* zone;
    int hour;
    int minute;
    int mday;
  };
  // 2024-03-01 10:00 as written in each zone.
  const Zone zones[] = {
      {"GMT", 10, 0, 1}, {"UTC", 10, 0, 1}, {"EST", 15, 0, 1}, {"CST", 16, 0, 1},      {"MDT", 16, 0, 1},
      {"PDT", 17, 0, 1}, {"CET", 9, 0, 1},  {"EET", 8, 0, 1},  {"+0530", 4, 30, 1},    {"+0030", 9, 30, 1},
      {"+5", 5, 0, 1},   {"-11", 21, 0, 1}, {"+", 10, 0, 1},   {"+0100junk", 9, 0, 1}, {"-1400", 0, 0, 2},
  };
  for (const Zone& z : zones) {
    struct tm t {};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 10;
    // tm_isdst starts at 1 so the test can see the conversion set it to 0.
    t.tm_isdst = 1;
    EXPECT_EQ(KvoTimestampToUTC(&t, z.zone), 0) << z.zone;
    EXPECT_EQ(t.tm_hour, z.hour) << z.zone;
    EXPECT_EQ(t.tm_min, z.minute) << z.zone;
    EXPECT_EQ(t.tm_mday, z.mday) << z.zone;
    EXPECT_EQ(t.tm_isdst, 0) << z.zone;
  }
}

// An unknown name returns -1 and a null or empty zone returns 0, but neither changes the record.
TEST(TimeZones, UnknownOrMissingZoneLeavesTheRecord) {
  struct tm t {};
  t.tm_hour = 10;
  t.tm_isdst = 1;
  EXPECT_EQ(KvoTimestampToUTC(&t, "CEST"), -1);
  EXPECT_EQ(KvoTimestampToUTC(&t, "gmt"), -1);  // names keep their case
  EXPECT_EQ(KvoTimestampToUTC(&t, nullptr), 0);
  EXPECT_EQ(KvoTimestampToUTC(&t, ""), 0);
  EXPECT_EQ(t.tm_hour, 10);
  EXPECT_EQ(t.tm_isdst, 1);
}

// 2024-01-01 01:00 minus 49 hours is 2023-12-30 00:00; tm_mon 11 is December.
TEST(TimeZones, OffsetsBeyondADayMoveTheDateFarEnough) {
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_hour = 1;
  ASSERT_EQ(KvoTimestampToUTC(&t, "+4900"), 0);  // 49 hours east
  EXPECT_EQ(t.tm_year, 123);
  EXPECT_EQ(t.tm_mon, 11);
  EXPECT_EQ(t.tm_mday, 30);
  EXPECT_EQ(t.tm_hour, 0);
}

// Under Berlin time 10:00 still comes out as 10:00 UTC, so the record is read as UTC; it is also
// normalised in place.
TEST(TimeToUtc, ConvertsNormalisesAndRefusesTimesBefore1970) {
  ScopedTz tz("Europe/Berlin");
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = 1;
  t.tm_mday = 30;  // normalised to 1 March
  t.tm_hour = 10;
  // -5 and, below, 7 are start values that show the output is overwritten, with 0 on failure.
  int64_t seconds = -5;
  ASSERT_EQ(KvoTimeToUTC(&seconds, &t), 0);
  EXPECT_EQ(utc(seconds), "2024-03-01 10:00:00");
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_STREQ(getenv("TZ"), "Europe/Berlin");

  struct tm before {};
  before.tm_year = 69;
  before.tm_mday = 1;
  seconds = 7;
  EXPECT_EQ(KvoTimeToUTC(&seconds, &before), -1);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(KvoTimeToUTC(&seconds, nullptr), -1);
}

// Five bytes hold "1970" and its terminator; one byte holds only the terminator; a size of 0
// returns the buffer unwritten.
TEST(TimeFormat, WritesUtcAndCutsToTheBuffer) {
  EXPECT_EQ(utc(0), "1970-01-01 00:00:00");
  EXPECT_EQ(utc(1709288430), "2024-03-01 10:20:30");
  char small[5];
  std::memset(small, 'x', sizeof small);
  EXPECT_STREQ(KvoFormatIso8601(0, small, sizeof small), "1970");
  char one[1] = {'x'};
  EXPECT_STREQ(KvoFormatIso8601(0, one, sizeof one), "");
  char untouched[2] = {'x', 'y'};
  EXPECT_EQ(KvoFormatIso8601(0, untouched, 0), untouched);
  EXPECT_EQ(untouched[0], 'x');
}

}  // namespace
