// Clocks and the split of a time difference.
#include "baselib/clock.h"

#include <time.h>

#include <cstdint>

// Nanoseconds from the monotonic clock, which suits interval measurement with pphrtimediff; 0 when
// the clock cannot be read.
int64_t fphrtime(void) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Milliseconds since the epoch from the wall clock, with the sub-millisecond part truncated; 0 on
// failure.
int64_t fphrtimms(void) {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pphrtimediff(KvoTimeDiff* diff, int64_t a, int64_t b) {
  if (diff == nullptr) return;
  // Unsigned arithmetic: the distance of any two readings is representable.
  uint64_t d = a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                      : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  // Only total saturates at INT64_MAX; the fields below come from the full distance. For example,
  // d = 3723004005006 gives 1 h, 2 min, 3 s, 4 ms, 5 µs and 6 ns, and hours are not wrapped at 24.
  diff->total = d > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(d);
  diff->nanoseconds = static_cast<int32_t>(d % 1000);
  diff->microseconds = static_cast<int32_t>((d / 1000) % 1000);
  diff->milliseconds = static_cast<int32_t>((d / 1000000) % 1000);
  uint64_t s = d / 1000000000;
  diff->hours = static_cast<int32_t>(s / 3600);
  diff->minutes = static_cast<int32_t>((s / 60) % 60);
  diff->seconds = static_cast<int32_t>(s % 60);
}
