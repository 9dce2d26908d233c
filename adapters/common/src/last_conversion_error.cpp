// The adapter's last error: one code and a 512-byte text.
#include <stdarg.h>
#include <stdio.h>

#include "adaptercommon/adapter_skeleton.h"
#include "filterhub/error_text.h"

namespace adaptercommon {
namespace {

constexpr size_t kFormatSize = 2048;

int g_code = 0;
char g_text[errortext::kLastErrorSize] = "";

}  // namespace

int SetLastConversionErrorText(int code, const char* text) {
  g_code = code;
  errortext::Store(g_text, text);
  return code;
}

int SetLastConversionError(int code, const char* format, ...) {
  char text[kFormatSize] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  return SetLastConversionErrorText(code, text);
}

void ClearLastConversionError() { SetLastConversionErrorText(0, ""); }

int LastConversionErrorCode() { return g_code; }

const char* LastConversionErrorText() { return g_text; }

void CopyErrorText(const char* text, char* buffer, int size) { errortext::CopyOut(text, buffer, size); }

int CopyLastConversionError(char* buffer, int size) {
  errortext::CopyOut(g_text, buffer, size);
  return g_code;
}

}  // namespace adaptercommon
