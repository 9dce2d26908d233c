// The system's words for error numbers and failed loads.
#include "baselib/dynlib.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <string>

#include "load_error.h"

namespace baselib {
namespace {

// The last loader failure of this thread, with the errno seen when it was recorded.
struct LoadError {
  bool set = false;
  int errorNumber = 0;
  std::string text;
};

thread_local LoadError tLoadError;

}  // namespace

void setLoadError(const char* text) {
  tLoadError.set = true;
  tLoadError.errorNumber = errno;
  tLoadError.text = text != nullptr ? text : "";
}

void clearLoadError() {
  tLoadError.set = false;
  tLoadError.text.clear();
}

const char* currentLoadError() {
  // The text counts only while errno is unchanged since setLoadError. Once a later call changes
  // errno, callers fall back to the system text for errno.
  if (!tLoadError.set || tLoadError.errorNumber != errno || tLoadError.text.empty()) return nullptr;
  return tLoadError.text.c_str();
}

const char* systemErrorText(int error) {
  // Locale-independent, and null (not "Unknown error N") for unknown numbers.
  return strerrordesc_np(error);
}

}  // namespace baselib

namespace {

const char kUnknownError[] = "Unknown error.";

void copyCut(char* buffer, int size, const char* text) {
  if (buffer == nullptr || size < 1) return;
  size_t len = strlen(text);
  // Cuts the text to size - 1 bytes so the buffer always ends with a NUL.
  if (len > static_cast<size_t>(size) - 1) len = static_cast<size_t>(size) - 1;
  memcpy(buffer, text, len);
  buffer[len] = '\0';
}

// Fills %1 .. %99 from the text arguments; other "%" stay as they are.
std::string fillInserts(const char* message, va_list args) {
  std::string out;
  const char* inserts[100] = {};
  int fetched = 0;
  for (const char* p = message; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      int n = p[1] - '0';
      const char* next = p + 2;
      if (*next >= '0' && *next <= '9') n = n * 10 + (*next++ - '0');
      while (fetched < n) inserts[++fetched] = va_arg(args, const char*);
      if (inserts[n] != nullptr) out += inserts[n];
      p = next - 1;
      continue;
    }
    out += *p;
  }
  return out;
}

}  // namespace

KVO_API char* GetDynLoadError(char* buffer, int size) {
  const char* text = baselib::currentLoadError();
  // The system text for errno is used when no loader text still applies. An unknown number gives
  // the fixed fallback.
  if (text == nullptr) text = baselib::systemErrorText(errno);
  copyCut(buffer, size, text != nullptr ? text : kUnknownError);
  return buffer;
}

KVO_API char* GetDynLoadErrorV(char* buffer, int size, ...) {
  // errno is read first, before any other call can change it.
  int error = errno;
  // The loader's words carry the caller's path already and are never used
  // as a template, so a "%1" in a file name cannot pull an argument.
  if (const char* loader = baselib::currentLoadError()) {
    copyCut(buffer, size, loader);
    return buffer;
  }
  const char* text = baselib::systemErrorText(error);
  if (text == nullptr) {
    copyCut(buffer, size, kUnknownError);
    return buffer;
  }
  va_list args;
  va_start(args, size);
  std::string filled = fillInserts(text, args);
  va_end(args);
  copyCut(buffer, size, filled.c_str());
  return buffer;
}

KVO_API char* GetDLError(void) {
  // Every call overwrites this one buffer, cut to 254 characters.
  static char buffer[255];
  return GetDynLoadError(buffer, sizeof buffer);
}

KVO_API int KvoGetErrorNumber(void) {
  return errno;
}

KVO_API int KvoGetErrorText(int error, char* buffer, int size) {
  // Returns the copied length, or -1 for an unknown number or a missing buffer.
  if (error == 0 || error == -1) error = errno;
  const char* text = baselib::systemErrorText(error);
  if (text == nullptr || buffer == nullptr || size < 1) return -1;
  copyCut(buffer, size, text);
  return static_cast<int>(strlen(buffer));
}
