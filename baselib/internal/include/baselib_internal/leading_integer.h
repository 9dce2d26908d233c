// The leading-integer rule for numbers in settings and headers: optional
// blanks and a sign, then decimal digits; a non-number gives 0.
#ifndef BASELIB_INTERNAL_LEADING_INTEGER_H
#define BASELIB_INTERNAL_LEADING_INTEGER_H

#include <limits.h>
#include <stdlib.h>

namespace baselib {

// Values beyond the int range stick at its ends; null gives 0.
inline int leadingInt(const char* text) {
  if (text == nullptr) return 0;
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace baselib

#endif
