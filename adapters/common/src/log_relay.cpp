// Passes the adapter's log lines to the host's LogCallback; the host adds
// date and level.
#include <stdarg.h>
#include <stdio.h>

#include <vector>

#include "adapter_sinks.h"
#include "adaptercommon/adapter_skeleton.h"

namespace adaptercommon {
namespace {

// vsnprintf cuts the line to lineSize - 1 characters. A line is dropped when logging is off at
// this level, the format is null, or lineSize is below 1. args is read only once.
void RelayLine(int lineSize, int level, int code, const char* format, va_list args) {
  if (!LogEnabled(level) || format == nullptr || lineSize < 1) return;
  std::vector<char> line(static_cast<size_t>(lineSize), '\0');
  vsnprintf(line.data(), line.size(), format, args);
  const AdapterSinks& sinks = Sinks();
  sinks.log(sinks.logUser, level, code, line.data());
}

}  // namespace

// A false result means the line would be dropped: no callback is stored, the level is 0 or below,
// or the level is above the stored one.
bool LogEnabled(int level) {
  const AdapterSinks& sinks = Sinks();
  return sinks.log != nullptr && level >= 1 && level <= sinks.logLevel;
}

void LogMessage(int level, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Lines longer than kLogLineSize - 1 characters are cut; LogMessageSized lets the caller choose
  // another buffer size.
  RelayLine(kLogLineSize, level, code, format, args);
  va_end(args);
}

void LogMessageSized(int lineSize, int level, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RelayLine(lineSize, level, code, format, args);
  va_end(args);
}

}  // namespace adaptercommon
