// Clocks and the split of a time difference.
#ifndef BASELIB_CLOCK_H
#define BASELIB_CLOCK_H

#include <stdint.h>
#include "baselib/export.h"

typedef struct KvoTimeDiff {
  int64_t total;  // nanoseconds
  int32_t hours;  // not folded into days
  int32_t minutes;
  int32_t seconds;
  int32_t milliseconds;
  int32_t microseconds;
  int32_t nanoseconds;
} KvoTimeDiff;

// Monotonic clock in nanoseconds; 0 when it cannot be read.
KVO_API int64_t fphrtime(void);
// Milliseconds since 1970-01-01 UTC.
KVO_API int64_t fphrtimms(void);
KVO_API void pphrtimediff(KvoTimeDiff* diff, int64_t a, int64_t b);

#endif
