/*
 * Tests the clock routines. pphrtimediff splits the absolute difference of two nanosecond readings
 * into hours down to nanoseconds. fphrtime gives monotonic nanoseconds and fphrtimms gives
 * wall-clock milliseconds.
 */
#include "baselib/clock.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

namespace {

TEST(ClockDiff, SplitsTheAbsoluteDifference) {
  struct Case {
    int64_t a, b;
    KvoTimeDiff expected;
  } cases[] = {
      {3723004005006, 0, {3723004005006, 1, 2, 3, 4, 5, 6}},
      {1000, 3723004006006, {3723004005006, 1, 2, 3, 4, 5, 6}},
      {-5, 5, {10, 0, 0, 0, 0, 0, 10}},
      {42, 42, {0, 0, 0, 0, 0, 0, 0}},
      // 25 hours stay 25 hours.
      {90061001001001, 0, {90061001001001, 25, 1, 1, 1, 1, 1}},
      // Extreme readings must not overflow.
      {INT64_MIN, INT64_MAX, {INT64_MAX, 5124095, 34, 33, 709, 551, 615}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    // Every field starts at -1, so any field left unset shows up.
    KvoTimeDiff d{-1, -1, -1, -1, -1, -1, -1};
    pphrtimediff(&d, c.a, c.b);
    // For the extreme pair the total is held at INT64_MAX, while the parts describe the full
    // 2^64-1 ns: 18446744073 s is 5124095 h 34 min 33 s, plus 709 ms 551 us 615 ns.
    EXPECT_EQ(d.total, c.expected.total);
    EXPECT_EQ(d.hours, c.expected.hours);
    EXPECT_EQ(d.minutes, c.expected.minutes);
    EXPECT_EQ(d.seconds, c.expected.seconds);
    EXPECT_EQ(d.milliseconds, c.expected.milliseconds);
    EXPECT_EQ(d.microseconds, c.expected.microseconds);
    EXPECT_EQ(d.nanoseconds, c.expected.nanoseconds);
  }
  // A null result pointer must be accepted without a crash.
  pphrtimediff(nullptr, 1, 2);
}

TEST(ClockReadings, MonotonicNanosecondsAndWallMilliseconds) {
  int64_t first = fphrtime();
  int64_t second = fphrtime();
  EXPECT_GT(first, 0);
  EXPECT_GE(second, first);

  int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  int64_t ms = fphrtimms();
  // The 2000 ms margin covers time() cutting to whole seconds and the time between the calls.
  int64_t after = static_cast<int64_t>(std::time(nullptr)) * 1000 + 2000;
  EXPECT_GE(ms, before);
  EXPECT_LT(ms, after);
}

}  // namespace
