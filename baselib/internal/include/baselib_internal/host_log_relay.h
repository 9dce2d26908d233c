// A component's log sink: formatted lines go to the callback the host
// registered, up to the level given with it. Plug-ins loaded later are handed
// the same three values.
#ifndef BASELIB_INTERNAL_HOST_LOG_RELAY_H
#define BASELIB_INTERNAL_HOST_LOG_RELAY_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace baselib {

// The host's log callback, as the plug-in contracts declare it.
using HostLogCallback = void (*)(void* user, int level, int code, const char* text);

struct HostLogSink {
  HostLogCallback callback;
  int level;
  void* user;
};

// Process-wide relays are plain globals, unlocked, as their owners register
// the sink before the calls that log.
class HostLogRelay {
public:
  static constexpr size_t kLineSize = 4096;

  void set(HostLogCallback callback, int level, void* user) { sink_ = {callback, level, user}; }
  HostLogSink sink() const { return sink_; }

  // Nothing without a callback, for a level outside 1 .. the host's level,
  // or for an empty format. Longer lines are cut to kLineSize - 1.
  void relay(int level, int code, const char* format, va_list args) const {
    if (sink_.callback == nullptr || level < 1 || level > sink_.level) return;
    if (format == nullptr || format[0] == '\0') return;
    char line[kLineSize];
    std::vsnprintf(line, sizeof(line), format, args);
    sink_.callback(sink_.user, level, code, line);
  }

private:
  HostLogSink sink_ = {nullptr, 0, nullptr};
};

}  // namespace baselib

#endif
