// The hub's last error (one code and a 512-byte text) and its log sink: lines
// of the hub go to the callback registered with NopaSetLogCallback, up to the
// level given there.
#include <stdarg.h>

#include "filterhub/filter_api.h"
#include "hub_errors.h"
#include "plugincore/framework_log.h"

namespace filterhub {
namespace {

plugincore::FrameworkLog g_log;

}  // namespace

void ClearLastError() {
  g_log.clear();
}

int LastErrorCode() {
  return g_log.code();
}

int SetCallError(const char* id, const char* exportName, int adapterCode, const char* adapterText) {
  return g_log.setCallError(id, exportName, adapterCode, adapterText, NopaErrorUnknownAdapter, NopaErrorUnknown, true);
}

HostLogSink CurrentLogSink() {
  return g_log.sink();
}

void LogToCallback(int level, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log.log(level, code, format, args);
  va_end(args);
}

}  // namespace filterhub

KVO_API int NopaSetLastError(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = filterhub::g_log.setErrorV(code, format, args);
  va_end(args);
  return result;
}

KVO_API int NopaGetLastError(char* buffer, int size) {
  return filterhub::g_log.copyOut(buffer, size);
}

KVO_API int NopaSetLogCallback(LogCallback callback, int level, void* user) {
  filterhub::g_log.setSink(callback, level, user);
  return 0;
}
