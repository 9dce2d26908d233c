/*
 * Records the framework's last error and relays log lines. setError is the single path for errors:
 * a non-empty text is first logged at level 2 and then stored with its code in error_, so
 * setErrorV (formatted text) and setCallError (composed text) both log and store the same way.
 * logf packs its variadic arguments into a va_list and hands them to relay_.
 */
#include "plugincore/framework_log.h"

#include <stdio.h>

namespace plugincore {
namespace {

constexpr size_t kComposedSize = 1024;

}  // namespace

// A null or empty text is stored without producing a log line.
int FrameworkLog::setError(int code, const char* text) {
  if (text != nullptr && text[0] != '\0') logf(2, code, "%s", text);
  return error_.store(code, text);
}

int FrameworkLog::setErrorV(int code, const char* format, va_list args) {
  char text[baselib::kErrorFormatSize] = "";
  // A null format leaves text empty, so the code is stored without logging; longer output is cut
  // to kErrorFormatSize - 1 characters.
  if (format != nullptr) vsnprintf(text, sizeof(text), format, args);
  return setError(code, text);
}

void FrameworkLog::logf(int level, int code, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  relay_.relay(level, code, format, args);
  va_end(args);
}

int FrameworkLog::setCallError(const char* id, const char* exportName, int pluginCode, const char* pluginText,
                               int unknownPluginCode, int unknownCode, bool codeInUnknownText) {
  int code = pluginCode;
  // Both a zero code and the plug-in's own "unknown" code become the caller's unknownCode: with
  // unknownPluginCode 99 and unknownCode 900, 99 yields 900 while 12 stays 12.
  if (pluginCode == 0 || pluginCode == unknownPluginCode) code = unknownCode;
  char text[kComposedSize];
  if (pluginText != nullptr && pluginText[0] != '\0') {
    snprintf(text, sizeof(text), "Error when calling %s.%s: %s", id, exportName, pluginText);
  } else if (codeInUnknownText) {
    // The plug-in's code, not the substituted one, is shown, so code 0 reads "Unknown error #0".
    snprintf(text, sizeof(text), "Unknown error #%d when calling %s.%s", pluginCode, id, exportName);
  } else {
    snprintf(text, sizeof(text), "Unknown error when calling %s.%s", id, exportName);
  }
  return setError(code, text);
}

}  // namespace plugincore
