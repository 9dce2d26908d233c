// Integer and real number conversions (bases 8, 10 and 16).
#ifndef BASELIB_NUMBERS_H
#define BASELIB_NUMBERS_H

#include <stdint.h>
#include "baselib/export.h"

KVO_API int intconv_isdigit(int ch, int base, int* valueOut);
KVO_API int32_t intconv_atoi32s(const char* text, int base, int32_t def);
KVO_API uint32_t intconv_atoi32u(const char* text, int base, uint32_t def);
KVO_API int64_t intconv_atoi64s(const char* text, int base, int64_t def);
KVO_API uint64_t intconv_atoi64u(const char* text, int base, uint64_t def);
// Writes the digits (no NUL, at most INTCONV_MAX_DIGITS - 1 of them) and
// returns their count; another base empties out and gives -1.
#define INTCONV_MAX_DIGITS 23
KVO_API int intconv_i64utoa(uint64_t value, int base, char* out);

KVO_API double realconv_atof(const char* text, double def);
// Sign, integer part, "." and up to 16 fraction digits; returns the length
// written (cut to size - 1). Magnitudes of 2^63 or more are written in the
// shortest round-trip scientific form ("1.0e+19"), infinities as "inf"/"-inf"
// and NaN as "nan", so 40 bytes always suffice.
KVO_API int realconv_ftoa(double value, char* out, int size);

#endif
