/*
 * Formats one log line. MessageText renders a printf call into a 1024-byte inline buffer, moving
 * to a heap block when the text is longer and the capacity allows. buildLogLine wraps the message
 * in a bracketed date and level word, an optional context and error code, and a final line feed.
 * Dates use local time with English names from fixed tables, and tzset runs once per process.
 */
#include "log_line.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "baselib/memory.h"

namespace baselib::logging {

namespace {

// The system's log lines name days and months in English whatever the locale.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLevelWords[] = {"       ", "  FATAL", "  ERROR", "WARNING", "   INFO", "  DEBUG"};

// Room for everything around the message: date, word, a context of at most
// 509 characters, the code, the line feed and the NUL.
const size_t kLineOverhead = 600;
const int kMaxContext = 509;

// "Thu Mar 13 10:36:42 " (19 characters and a blank), local time.
void datePart(char* out, size_t size) {
  static std::once_flag zoneLoaded;
  std::call_once(zoneLoaded, [] { tzset(); });
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) memset(&local, 0, sizeof local);
  // The double modulo keeps each index inside its table even for out-of-range tm fields.
  snprintf(out, size, "%s %s %2d %02d:%02d:%02d ", kWeekdays[(local.tm_wday % 7 + 7) % 7],
           kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

MessageText::MessageText(size_t capacity, const char* fmt, va_list args) {
  small_[0] = '\0';
  if (fmt == nullptr || capacity == 0) return;
  va_list again;
  // The first vsnprintf consumes args, so a copy is kept for the second pass into the heap block.
  va_copy(again, args);
  int needed = vsnprintf(small_, capacity < sizeof small_ ? capacity : sizeof small_, fmt, args);
  if (needed >= 0 && static_cast<size_t>(needed) >= sizeof small_ && capacity > sizeof small_) {
    // With capacity 8192, a 3000-character message gets a 3001-byte block, while a 10000-character
    // one gets 8192 bytes and is cut to 8191.
    size_t size = static_cast<size_t>(needed) + 1 < capacity ? static_cast<size_t>(needed) + 1 : capacity;
    heap_ = static_cast<char*>(KvoMemAlloc(size));
    if (heap_ != nullptr) vsnprintf(heap_, size, fmt, again);
  }
  va_end(again);
  // A formatting error leaves an empty message.
  if (needed < 0) small_[0] = '\0';
}

MessageText::~MessageText() {
  KvoMemFree(heap_);
}

const char* levelWord(int level) {
  if (level < 0 || level > 5) return kLevelWords[0];
  return kLevelWords[level];
}

char* buildLogLine(bool withDate, int level, const char* context, int code, const char* message, size_t* length) {
  if (message == nullptr) message = "";
  size_t size = strlen(message) + kLineOverhead;
  char* line = static_cast<char*>(KvoMemAlloc(size));
  if (line == nullptr) return nullptr;
  char date[32] = "";
  if (withDate) datePart(date, sizeof date);
  // 509 context characters, ": " and the NUL make 512.
  char contextPart[kMaxContext + 3] = "";
  if (context != nullptr && context[0] != '\0')
    snprintf(contextPart, sizeof contextPart, "%.*s: ", kMaxContext, context);
  char codePart[16] = "";
  // The code is shown only for levels 1 to 3, and never when it is 0.
  if (level >= 1 && level <= 3 && code != 0) snprintf(codePart, sizeof codePart, "#%d ", code);
  // A message holding a line feed anywhere gets no extra one.
  const char* feed = strchr(message, '\n') != nullptr ? "" : "\n";
  int n = snprintf(line, size, "[%s%s] %s%s%s%s", date, levelWord(level), contextPart, codePart, message, feed);
  if (n < 0) {
    KvoMemFree(line);
    return nullptr;
  }
  // If the line was cut, length reports the bytes actually stored.
  if (length != nullptr) *length = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
  return line;
}

}  // namespace baselib::logging
