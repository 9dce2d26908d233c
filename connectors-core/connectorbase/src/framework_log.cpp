// connectorbase's last error (one code and a 512-byte text; connectors report
// their errors through VyrSetLastError too) and its log sink: lines of the
// framework go to the callback registered with VyrSetLogCallback, up to the
// level given there; connectors loaded later receive the same three values.
#include <stdarg.h>

#include "baselib/dynlib.h"
#include "framework_state.h"
#include "plugincore/framework_log.h"

namespace connectorbase {
namespace {

plugincore::FrameworkLog g_log;

}  // namespace

int SetLastErrorText(int code, const char* text) {
  return g_log.setError(code, text);
}

void ClearLastError() {
  g_log.clear();
}

int LastErrorCode() {
  return g_log.code();
}

int SetCallError(const char* id, const char* exportName, int connectorCode, const char* connectorText) {
  return g_log.setCallError(id, exportName, connectorCode, connectorText, VyrErrorUnknownConnector, VyrErrorUnknown,
                            false);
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

}  // namespace connectorbase

KVO_API int VyrSetLastError(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = connectorbase::g_log.setErrorV(code, format, args);
  va_end(args);
  return result;
}

KVO_API int VyrSetLastSysError(int code, int errorNumber) {
  char text[baselib::LastErrorRecord::kTextSize] = "";
  if (KvoGetErrorText(errorNumber, text, sizeof(text)) < 0) text[0] = '\0';
  return connectorbase::g_log.store(code, text);
}

KVO_API int VyrGetLastErrorCode(void) {
  return connectorbase::g_log.code();
}

KVO_API int VyrGetLastError(char* buffer, int size) {
  return connectorbase::g_log.copyOut(buffer, size);
}

KVO_API int VyrSetLogCallback(LogCallback callback, int level, void* user) {
  connectorbase::g_log.setSink(callback, level, user);
  return 0;
}
