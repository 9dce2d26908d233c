// The host's log sink: lines of the hub go to the callback registered with
// NopaSetLogCallback, up to the level given there.
#include <stdarg.h>

#include "filterhub/filter_api.h"
#include "hub_errors.h"

namespace filterhub {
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

}  // namespace filterhub

KVO_API int NopaSetLogCallback(LogCallback callback, int level, void* user) {
  filterhub::g_relay.set(callback, level, user);
  return 0;
}
