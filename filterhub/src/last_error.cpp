// The hub's last error: one code and a 512-byte text, process-wide and unlocked.
#include <stdarg.h>
#include <stdio.h>

#include "filterhub/error_text.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"

namespace filterhub {
namespace {

constexpr size_t kFormatSize = 2048;

int g_code = 0;
char g_text[errortext::kLastErrorSize] = "";

}  // namespace

void StoreLastError(int code, const char* text) {
  g_code = code;
  errortext::Store(g_text, text);
}

int SetLastErrorText(int code, const char* text) {
  if (text != nullptr && text[0] != '\0') LogToCallback(2, code, "%s", text);
  StoreLastError(code, text);
  return code;
}

void ClearLastError() { StoreLastError(0, ""); }

int LastErrorCode() { return g_code; }

}  // namespace filterhub

KVO_API int NopaSetLastError(int code, const char* format, ...) {
  char text[filterhub::kFormatSize] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  return filterhub::SetLastErrorText(code, text);
}

KVO_API int NopaGetLastError(char* buffer, int size) {
  errortext::CopyOut(filterhub::g_text, buffer, size);
  return filterhub::g_code;
}
