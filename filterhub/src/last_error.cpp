// The hub's last error: one code and a 512-byte text, process-wide and unlocked.
#include <stdarg.h>
#include <stdio.h>

#include "baselib_internal/last_error_record.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"

namespace filterhub {
namespace {

// The single record behind NopaSetLastError, NopaGetLastError and the hub's own error setters.
baselib::LastErrorRecord g_lastError;

}  // namespace

void StoreLastError(int code, const char* text) { g_lastError.store(code, text); }

int SetLastErrorText(int code, const char* text) {
  // A non-empty text is also logged at level 2 with its code before it is stored. An empty text is
  // stored without logging.
  if (text != nullptr && text[0] != '\0') LogToCallback(2, code, "%s", text);
  StoreLastError(code, text);
  // Returns the code so that callers can pass it straight on as their own result.
  return code;
}

void ClearLastError() { g_lastError.clear(); }

int LastErrorCode() { return g_lastError.code(); }

int CopyLastError(char* buffer, int size) { return g_lastError.copyOut(buffer, size); }

}  // namespace filterhub

KVO_API int NopaSetLastError(int code, const char* format, ...) {
  // A null format stores the code with an empty text. A longer text is cut to the buffer by
  // vsnprintf.
  char text[baselib::kErrorFormatSize] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  return filterhub::SetLastErrorText(code, text);
}

KVO_API int NopaGetLastError(char* buffer, int size) { return filterhub::CopyLastError(buffer, size); }
