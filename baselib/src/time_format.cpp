// Seconds since 1970 written as a UTC text.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "baselib/timeparse.h"

char* KvoFormatIso8601(int64_t seconds, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  buffer[0] = '\0';
  time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  // On any failure the buffer is left holding the empty text.
  if (gmtime_r(&t, &utc) == nullptr) return buffer;
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) == 0) return buffer;
  // The 19-character text is cut to fit size and still ends in NUL. For example, size 11 keeps
  // only "YYYY-MM-DD".
  std::snprintf(buffer, size, "%s", text);
  return buffer;
}
