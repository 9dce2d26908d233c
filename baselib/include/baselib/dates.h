// Moving a point in time by days, weeks, months or years, with alignment to
// the start of a week, month or year, and the packed form of a date.
// Months, years and the packed date follow local time (TZ).
#ifndef BASELIB_DATES_H
#define BASELIB_DATES_H

#include <stdint.h>
#include "baselib/export.h"

typedef enum KvoDateUnit { KVO_DATE_DAY = 1, KVO_DATE_WEEK = 2, KVO_DATE_MONTH = 3, KVO_DATE_YEAR = 4 } KvoDateUnit;

// Alignment: KVO_ALIGN_KEEP keeps the day (clamped to the month's end);
// KVO_ALIGN_MONTH goes to the first of the month (years: of the same month);
// any other value to the start of the week, month or year of the unit.
#define KVO_ALIGN_KEEP 1
#define KVO_ALIGN_MONTH 3

// Parts of the packed date year * 512 + month * 32 + day.
#define KVO_DATE_WITH_MONTH 2
#define KVO_DATE_WITH_DAY 4

// Weeks begin on NORB_FIRST_WEEKDAY of the server configuration (a digit
// 0-6, Sunday 0, or a day name; Monday when unset). 0, or -1 for an unknown
// unit or a time that cannot be converted (nothing is stored then).
KVO_API int KvoDateDelta(int64_t time, int32_t count, int unit, int alignment, int flags, int64_t* newTime,
                         int32_t* packedDate);

#endif
