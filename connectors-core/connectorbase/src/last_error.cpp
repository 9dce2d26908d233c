// connectorbase's last error: one code and a 512-byte text, process-wide and
// unlocked. Connectors report their errors through VyrSetLastError too.
#include <stdarg.h>
#include <stdio.h>

#include "baselib/dynlib.h"
#include "baselib_internal/last_error_record.h"
#include "framework_state.h"

namespace connectorbase {
namespace {

// The one record behind every setter and getter in this file. Nothing guards it, so the latest
// store from any thread replaces both the code and the text.
baselib::LastErrorRecord g_lastError;

}  // namespace

int SetLastErrorText(int code, const char* text) {
  // The text goes through "%s" so that percent signs in an already formatted message reach the log
  // callback unchanged. An empty text is stored but not logged.
  if (text != nullptr && text[0] != '\0') LogToCallback(2, code, "%s", text);
  // The code is returned so a caller can fail with `return SetLastErrorText(code, text)`.
  g_lastError.store(code, text);
  return code;
}

void ClearLastError() { g_lastError.clear(); }

int LastErrorCode() { return g_lastError.code(); }

}  // namespace connectorbase

KVO_API int VyrSetLastError(int code, const char* format, ...) {
  char text[baselib::kErrorFormatSize] = "";
  // A null format leaves the text empty, which stores the code without a log line.
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  return connectorbase::SetLastErrorText(code, text);
}

KVO_API int VyrSetLastSysError(int code, int errorNumber) {
  char text[baselib::LastErrorRecord::kTextSize] = "";
  // An error number that KvoGetErrorText cannot describe stores an empty text. This path writes
  // the record directly, so it never reaches the log callback.
  if (KvoGetErrorText(errorNumber, text, sizeof(text)) < 0) text[0] = '\0';
  connectorbase::g_lastError.store(code, text);
  return code;
}

KVO_API int VyrGetLastErrorCode(void) { return connectorbase::g_lastError.code(); }

KVO_API int VyrGetLastError(char* buffer, int size) { return connectorbase::g_lastError.copyOut(buffer, size); }
