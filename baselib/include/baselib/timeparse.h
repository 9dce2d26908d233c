// Date-time texts of ISO 8601 and of RFC 2822 (Internet mail) turned into
// seconds since 1970-01-01 UTC, time-zone designations applied to a
// broken-down time, and seconds written back as a UTC text.
// Conversions use the UTC calendar directly: TZ is neither read nor changed.
#ifndef BASELIB_TIMEPARSE_H
#define BASELIB_TIMEPARSE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include "baselib/export.h"

// The parsers read length bytes (no NUL needed) and return the seconds, or 0
// for a text that does not parse or a time before 1970. Fields beyond their
// range roll over as KvoTimeToUTC normalises them (2024-02-30 is 2024-03-01).
// out (may be null) receives the time as written, before its zone is
// applied, and only when the text parses.
KVO_API int64_t KvoParseIso8601(const char* text, size_t length, struct tm* out);
KVO_API int64_t KvoParseRfc2822(const char* text, size_t length, struct tm* out);
// RFC 2822 first, then ISO 8601.
KVO_API int64_t KvoParseTimestamp(const char* text, size_t length, struct tm* out);

// Moves tm from the zone (a name such as "GMT", "EST", "CET", or a sign and
// digits: "+0530", "-05") to UTC. 0; -1 for an unknown name (tm unchanged).
KVO_API int KvoTimestampToUTC(struct tm* tm, const char* zone);
// Seconds of a UTC broken-down time (tm is normalised); 0, or -1 with *out 0
// for a time before 1970 or one that cannot be converted.
KVO_API int KvoTimeToUTC(int64_t* out, struct tm* tm);
// "%Y-%m-%d %H:%M:%S" of seconds as UTC, cut to size bytes; returns buffer.
KVO_API char* KvoFormatIso8601(int64_t seconds, char* buffer, size_t size);

#endif
