// The host's log sink: lines of the framework go to the callback registered
// with VyrSetLogCallback, up to the level given there; connectors loaded
// later receive the same three values.
#include <stdarg.h>

#include "framework_state.h"

namespace connectorbase {
namespace {

baselib::HostLogRelay g_relay;

}  // namespace

HostLogSink CurrentLogSink() { return g_relay.sink(); }

void LogToCallback(int level, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_relay.relay(level, code, format, args);
  va_end(args);
}

}  // namespace connectorbase

KVO_API int VyrSetLogCallback(LogCallback callback, int level, void* user) {
  connectorbase::g_relay.set(callback, level, user);
  return 0;
}
