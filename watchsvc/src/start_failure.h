// The error that ended a run without a server: logged, and kept so that the
// monitor can tell whoever started it, whose log may not exist.
#ifndef WATCHSVC_START_FAILURE_H
#define WATCHSVC_START_FAILURE_H

#include <string>

#include "baselib/logging.h"

namespace watchsvc {

// Logs the error and keeps its text (the last one wins).
void LogStartFailure(Logger* logger, const char* context, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The kept text without a line end; "" when none was logged.
const std::string& LastStartFailure();

}  // namespace watchsvc

#endif
