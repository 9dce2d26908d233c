// The adapter's last error: one code and a 512-byte text.
#include <stdarg.h>
#include <stdio.h>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib_internal/last_error_record.h"

namespace adaptercommon {
namespace {

// A single record for the process; each store overwrites the code and text kept before.
baselib::LastErrorRecord g_lastError;

}  // namespace

// The text is stored as it stands and is never used as a format, so "100%s done" survives
// unchanged.
int SetLastConversionErrorText(int code, const char* text) {
  return g_lastError.store(code, text);
}

int SetLastConversionError(int code, const char* format, ...) {
  // The formatted text is cut to fit kErrorFormatSize. A null format stores the code with an empty
  // text, and the code comes back as the result.
  char text[baselib::kErrorFormatSize] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  return SetLastConversionErrorText(code, text);
}

void ClearLastConversionError() {
  g_lastError.clear();
}

int LastConversionErrorCode() {
  return g_lastError.code();
}

const char* LastConversionErrorText() {
  return g_lastError.text();
}

void CopyErrorText(const char* text, char* buffer, int size) {
  baselib::copyErrorText(text, buffer, size);
}

// Returns the stored code; the bytes written follow the copy rule in baselib::LastErrorRecord.
int CopyLastConversionError(char* buffer, int size) {
  return g_lastError.copyOut(buffer, size);
}

}  // namespace adaptercommon
