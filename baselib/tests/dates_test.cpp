/*
 * Tests KvoDateDelta, which moves a time by a count of days, weeks, months or years, can align the
 * result, and can also return a packed date. The fixture pins TZ to UTC, points ORVOQEL_REGISTRY
 * at an empty file, sets __NORBCONF_NOENV and removes the developer file and first-weekday
 * variables. NorbConfRemove runs around each test, so the next date call sees the variables as
 * they are now. The helpers at and date build and print local times, so expectations read as
 * calendar text with the weekday.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "baselib/dates.h"
#include "baselib/serverconfig.h"
#include "test_support.h"

namespace {

using testsupport::ScopedEnv;

// Every test runs in UTC (unless it says otherwise) with a server
// configuration that holds nothing: no registry values, no developer file.
class Dates : public ::testing::Test {
protected:
  // tz_ is reset inside the body so the old TZ is back before tzset reads it; the members would
  // otherwise be destroyed only after the body runs.
  ~Dates() override {
    tz_.reset();
    tzset();  // later tests see the zone they started with
  }
  void SetUp() override {
    // The registry file is empty, so no registry value can affect the tests.
    registry_.emplace("ORVOQEL_REGISTRY", dir_.write("registry.conf", ""));
    NorbConfRemove();
    tzset();
  }
  void TearDown() override {
    NorbConfRemove();
    registry_.reset();
  }
  void setTz(const char* zone) {
    tz_.emplace("TZ", zone);
    tzset();
  }

  testsupport::TempDir dir_;
  ScopedEnv noenv_{"__NORBCONF_NOENV", "1"};
  ScopedEnv developer_{"__KERNEL_DEVELOPER", std::nullopt};
  ScopedEnv weekday_{"NORB_FIRST_WEEKDAY", std::nullopt};
  std::optional<ScopedEnv> tz_{std::in_place, "TZ", "UTC"};
  std::optional<ScopedEnv> registry_;
};

// tm_isdst of -1 lets mktime choose summer or winter time, so noon stays noon local in the Berlin
// test; noon also keeps results clear of midnight.
int64_t at(int year, int month, int day, int hour = 12) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

std::string date(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm lt {};
  localtime_r(&t, &lt);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M %a", &lt);
  return text;
}

std::string moved(int64_t from, int32_t count, int unit, int alignment) {
  int64_t to = 0;
  // A nonzero return fails the calling test; the null packed pointer means no packed date is asked
  // for.
  EXPECT_EQ(KvoDateDelta(from, count, unit, alignment, 0, &to, nullptr), 0);
  return date(to);
}

TEST_F(Dates, MonthsClampTheDayOrGoToTheFirst) {
  // A day that is missing in the target month is clamped to that month's last day: the 31st goes
  // to the 29th in a leap February and to the 28th otherwise.
  EXPECT_EQ(moved(at(2024, 1, 31), 1, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2024-02-29 12:00 Thu");
  EXPECT_EQ(moved(at(2023, 1, 31), 1, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2023-02-28 12:00 Tue");
  EXPECT_EQ(moved(at(2024, 3, 31), 1, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2024-04-30 12:00 Tue");
  EXPECT_EQ(moved(at(2024, 3, 31), -1, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2024-02-29 12:00 Thu");
  EXPECT_EQ(moved(at(2024, 11, 15), 14, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2026-01-15 12:00 Thu");
  EXPECT_EQ(moved(at(2024, 1, 15), -13, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2022-12-15 12:00 Thu");
  // Alignment 2 goes to the first of the resulting month, and KVO_ALIGN_MONTH with a count of 0
  // goes to the first of the same month.
  EXPECT_EQ(moved(at(2024, 5, 20), 1, KVO_DATE_MONTH, 2), "2024-06-01 12:00 Sat");
  EXPECT_EQ(moved(at(2024, 5, 20), 0, KVO_DATE_MONTH, KVO_ALIGN_MONTH), "2024-05-01 12:00 Wed");
}

TEST_F(Dates, YearsClampLeapDaysOrAlign) {
  EXPECT_EQ(moved(at(2024, 2, 29), 1, KVO_DATE_YEAR, KVO_ALIGN_KEEP), "2025-02-28 12:00 Fri");
  EXPECT_EQ(moved(at(2024, 2, 29), 4, KVO_DATE_YEAR, KVO_ALIGN_KEEP), "2028-02-29 12:00 Tue");
  // 2100 is not a leap year, so the leap day is clamped to the 28th.
  EXPECT_EQ(moved(at(2096, 2, 29), 4, KVO_DATE_YEAR, KVO_ALIGN_KEEP), "2100-02-28 12:00 Sun");
  EXPECT_EQ(moved(at(2024, 5, 20), 1, KVO_DATE_YEAR, KVO_ALIGN_MONTH), "2025-05-01 12:00 Thu");
  EXPECT_EQ(moved(at(2024, 5, 20), -1, KVO_DATE_YEAR, 2), "2023-01-01 12:00 Sun");
}

TEST_F(Dates, WeeksAlignToTheConfiguredFirstWeekday) {
  const int64_t wednesday = at(2024, 5, 15);
  EXPECT_EQ(moved(wednesday, 1, KVO_DATE_WEEK, KVO_ALIGN_KEEP), "2024-05-22 12:00 Wed");
  // Alignment 2 for weeks goes back to the first weekday, Monday by default.
  EXPECT_EQ(moved(wednesday, 1, KVO_DATE_WEEK, 2), "2024-05-20 12:00 Mon");
  // Each spelling in this list is taken as Sunday; each in the next list yields Monday.
  for (const char* sunday : {"SUN", "0", "7", "9", "sunday", "Sun."}) {
    ScopedEnv first("NORB_FIRST_WEEKDAY", sunday);
    EXPECT_EQ(moved(wednesday, 1, KVO_DATE_WEEK, 2), "2024-05-19 12:00 Sun") << sunday;
  }
  for (const char* monday : {"Su", "", "x", "1", "mon"}) {
    ScopedEnv first("NORB_FIRST_WEEKDAY", monday);
    EXPECT_EQ(moved(wednesday, 1, KVO_DATE_WEEK, 2), "2024-05-20 12:00 Mon") << monday;
  }
  ScopedEnv first("NORB_FIRST_WEEKDAY", "thu");
  // One week back from the 15th is the 8th; KVO_ALIGN_MONTH then goes to the first Thursday of
  // that month, the 2nd.
  EXPECT_EQ(moved(wednesday, -1, KVO_DATE_WEEK, KVO_ALIGN_MONTH), "2024-05-02 12:00 Thu");
}

TEST_F(Dates, FirstWeekdayComesFromTheServerConfiguration) {
  // The developer file's [PRIVILEGED] section sets the first weekday, and NorbConfRemove makes the
  // next call load that file.
  ScopedEnv developer("__KERNEL_DEVELOPER", dir_.write("dev.conf", "[PRIVILEGED]\nNORB_FIRST_WEEKDAY=SAT\n"));
  NorbConfRemove();
  EXPECT_EQ(moved(at(2024, 5, 15), 0, KVO_DATE_WEEK, 2), "2024-05-11 12:00 Sat");
}

TEST_F(Dates, AFailedConfigurationLoadDoesNotEndTheProcess) {
  ScopedEnv developer("__KERNEL_DEVELOPER", "relative/dev.conf");
  ScopedEnv first("NORB_FIRST_WEEKDAY", "FRI");
  NorbConfRemove();
  // The relative developer path does not load, yet the process goes on and the FRI value from the
  // environment still applies.
  EXPECT_EQ(moved(at(2024, 5, 15), 0, KVO_DATE_WEEK, 2), "2024-05-10 12:00 Fri");
}

TEST_F(Dates, DaysUseExactSecondsEvenBeyondThe32BitRange) {
  int64_t out = 0;
  // Days move by exactly 86400 seconds, and alignment 3 leaves the time of day alone: 1000 becomes
  // 1000 - 86400.
  ASSERT_EQ(KvoDateDelta(1000, -1, KVO_DATE_DAY, 3, 0, &out, nullptr), 0);
  EXPECT_EQ(out, 1000 - 86400);
  ASSERT_EQ(KvoDateDelta(0, 30000, KVO_DATE_DAY, 1, 0, &out, nullptr), 0);
  // 30000 days is 2,592,000,000 seconds, above the 32-bit signed maximum of 2,147,483,647.
  EXPECT_EQ(out, 30000LL * 86400);
  ASSERT_EQ(KvoDateDelta(0, 4000, KVO_DATE_WEEK, 1, 0, &out, nullptr), 0);
  EXPECT_EQ(out, 4000LL * 7 * 86400);
}

TEST_F(Dates, PackedDateHoldsTheFlaggedParts) {
  const int64_t day = at(2024, 5, 20);
  struct Case {
    int flags;
    int32_t packed;
  };
  // Flags 0 and 1 give the same value; against flag 0, flag 2 adds 160, flag 4 adds 20, and flag 6
  // adds both, 180.
  for (const Case c : {Case{6, 1036468}, Case{2, 1036448}, Case{4, 1036308}, Case{0, 1036288}, Case{1, 1036288}}) {
    int32_t packed = 0;
    ASSERT_EQ(KvoDateDelta(day, 0, KVO_DATE_DAY, 1, c.flags, nullptr, &packed), 0);
    EXPECT_EQ(packed, c.packed) << c.flags;
  }
}

TEST_F(Dates, UnknownUnitStoresNothing) {
  int64_t out = 77;
  int32_t packed = 88;
  for (int unit : {0, 5, -1}) {
    // Unknown units return -1 and leave both outputs exactly as they were.
    EXPECT_EQ(KvoDateDelta(at(2024, 5, 20), 1, unit, 1, 6, &out, &packed), -1);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(packed, 88);
  }
}

TEST_F(Dates, MonthsKeepTheClockTimeAcrossDaylightSavingChanges) {
  // The Berlin zone applies only to this test; the fixture destructor restores the old TZ.
  setTz("Europe/Berlin");
  // From summer time into winter time and back: still 12:00 local.
  EXPECT_EQ(moved(at(2024, 10, 15), 1, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2024-11-15 12:00 Fri");
  EXPECT_EQ(moved(at(2024, 1, 15), 6, KVO_DATE_MONTH, KVO_ALIGN_KEEP), "2024-07-15 12:00 Mon");
  EXPECT_EQ(moved(at(2024, 7, 15), 1, KVO_DATE_YEAR, 2), "2025-01-01 12:00 Wed");
}

}  // namespace
