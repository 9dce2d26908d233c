// A plug-in framework's last error and its log relay to the host. Each
// framework keeps one process-wide instance behind its own exported setters
// and getters; unlocked, as a framework serves one call at a time.
#ifndef PLUGINCORE_FRAMEWORK_LOG_H
#define PLUGINCORE_FRAMEWORK_LOG_H

#include <stdarg.h>

#include "baselib_internal/host_log_relay.h"
#include "baselib_internal/last_error_record.h"

namespace plugincore {

class FrameworkLog {
public:
  // Logs a non-empty text at level 2 with the code, then stores both; returns code.
  int setError(int code, const char* text);
  // As setError with the text formatted first.
  int setErrorV(int code, const char* format, va_list args);
  // Stores code and text without logging; returns code.
  int store(int code, const char* text) { return error_.store(code, text); }
  void clear() { error_.clear(); }
  int code() const { return error_.code(); }
  // The getters' answer: the code, and the text cut to the buffer.
  int copyOut(char* buffer, int size) const { return error_.copyOut(buffer, size); }

  void setSink(baselib::HostLogCallback callback, int level, void* user) { relay_.set(callback, level, user); }
  baselib::HostLogSink sink() const { return relay_.sink(); }
  void log(int level, int code, const char* format, va_list args) const { relay_.relay(level, code, format, args); }
  void logf(int level, int code, const char* format, ...) const __attribute__((format(printf, 4, 5)));

  // The framework's error after a failed plug-in call, from the plug-in's own
  // code and text: "Error when calling <id>.<export>: <text>", or without a
  // text "Unknown error[ #<code>] when calling <id>.<export>". A plug-in code
  // of 0 or unknownPluginCode becomes unknownCode. Returns the code stored.
  int setCallError(const char* id, const char* exportName, int pluginCode, const char* pluginText,
                   int unknownPluginCode, int unknownCode, bool codeInUnknownText);

private:
  baselib::LastErrorRecord error_;
  baselib::HostLogRelay relay_;
};

}  // namespace plugincore

#endif
