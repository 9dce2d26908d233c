// A line that a plug-in or a library handed its host with a level, written to
// the host's logger at that level.
#ifndef BASELIB_INTERNAL_LOG_AT_LEVEL_H
#define BASELIB_INTERNAL_LOG_AT_LEVEL_H

#include "baselib/logging.h"

namespace baselib {

// Levels 1 (fatal) to 5 (debug); the code is written for fatal, error and
// warning lines; other levels are dropped. Texts longer than a log line are cut.
inline void logAtLevel(Logger* logger, const char* context, int level, int code, const char* text) {
  const int precision = Logger_GetMaxPrecision(level, text);
  switch (level) {
    case 1:
      Logger_LogFatalError(logger, context, code, "%.*s", precision, text);
      break;
    case 2:
      Logger_LogError(logger, context, code, "%.*s", precision, text);
      break;
    case 3:
      Logger_LogWarning(logger, context, code, "%.*s", precision, text);
      break;
    case 4:
      Logger_LogInfo(logger, context, "%.*s", precision, text);
      break;
    case 5:
      Logger_LogDebug(logger, context, "%.*s", precision, text);
      break;
    default:
      break;
  }
}

}  // namespace baselib

#endif
