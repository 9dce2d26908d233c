// Dates and times of the head fields in every session date format, with the
// time zone pinned.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "store_dates.h"
#include "test_support.h"

namespace {

// Pins TZ for a test. TearDown restores the environment and calls tzset again, so later tests see
// the restored zone.
class StoreDates : public ::testing::Test {
protected:
  void pin(const char* zone) {
    tz_ = std::make_unique<testsupport::ScopedEnv>("TZ", zone);
    tzset();
  }
  void TearDown() override {
    tz_.reset();
    tzset();
  }
  std::unique_ptr<testsupport::ScopedEnv> tz_;
};

constexpr uint64_t kFeb3Noon = 1706961600;  // 2024-02-03 12:00:00 UTC

// Formats one instant in each date code. Code 0 uses the two separators in turn, codes 16 and 17
// ignore them, and the unknown code 99 gives the same output as code 1.
TEST_F(StoreDates, EveryFormatCode) {
  pin("UTC0");
  struct Case {
    int code;
    char first;
    char second;
    const char* expected;
  } cases[] = {
      {1, '-', '-', "2024-02-03"},  {2, '.', '.', "2024.2.3"},    {3, '-', '-', "2024-2-3"},
      {4, '-', '-', "2024-FEB-3"},  {5, ' ', ' ', "2024 FEB 3"},  {6, '/', '/', "02/03/2024"},
      {7, '/', '/', "2/3/2024"},    {8, '/', '/', "2/3/2024"},    {9, ' ', ',', "FEB 3,2024"},
      {10, '-', '-', "FEB-3-2024"}, {11, '.', '.', "03.02.2024"}, {12, '.', '.', "3.2.2024"},
      {13, '.', '.', "3.2.2024"},   {14, '-', '-', "3-FEB-2024"}, {15, ' ', ' ', "3 FEB 2024"},
      {16, '-', '-', "20240203"},   {17, '-', '-', "20240203"},   {0, '/', '-', "2024/02-03"},
      {99, '-', '-', "2024-02-03"},
  };
  for (const Case& c : cases) {
    itemstore::SessionDateFormat format{c.code, c.first, c.second};
    EXPECT_EQ(itemstore::FormatStoreDate(kFeb3Noon, format), c.expected) << "code " << c.code;
  }
  EXPECT_EQ(itemstore::FormatStoreTime(kFeb3Noon), "12:00:00");
  EXPECT_EQ(itemstore::FormatStoreTime(kFeb3Noon + 3 * 3600 + 4 * 60 + 5), "15:04:05");
}

TEST_F(StoreDates, LocalTimeDecidesTheDay) {
  pin("XST5");  // five hours behind UTC, no tzdata needed
  itemstore::SessionDateFormat iso{1, '-', '-'};
  // Midnight UTC on 2024-02-03 is 19:00 on 2024-02-02 five hours behind, so the date is the local
  // one.
  EXPECT_EQ(itemstore::FormatStoreDate(1706918400, iso), "2024-02-02");  // midnight UTC
  EXPECT_EQ(itemstore::FormatStoreTime(1706918400), "19:00:00");
  pin("UTC0");
  EXPECT_EQ(itemstore::FormatStoreDate(1706918400, iso), "2024-02-03");
  // Second 0 formats as the epoch day in UTC.
  EXPECT_EQ(itemstore::FormatStoreDate(0, iso), "1970-01-01");
}

}  // namespace
