// The host's log sink: lines of the framework go to the callback registered
// with VyrSetLogCallback, up to the level given there; connectors loaded
// later receive the same three values.
#include <stdarg.h>
#include <stdio.h>

#include "framework_state.h"

namespace connectorbase {
namespace {

constexpr size_t kLineSize = 4096;

HostLogSink g_sink = {nullptr, 0, nullptr};

}  // namespace

HostLogSink CurrentLogSink() { return g_sink; }

void LogToCallback(int level, int code, const char* format, ...) {
  if (g_sink.callback == nullptr || level < 1 || level > g_sink.level) return;
  if (format == nullptr || format[0] == '\0') return;
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  g_sink.callback(g_sink.user, level, code, line);
}

}  // namespace connectorbase

KVO_API int VyrSetLogCallback(LogCallback callback, int level, void* user) {
  connectorbase::g_sink = {callback, level, user};
  return 0;
}
