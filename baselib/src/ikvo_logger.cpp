/*
 * Base of the logger classes. Each level method formats its message and hands the text to the
 * virtual PrintLog, but only when the logger's level lets that line through. The level starts at
 * LOG_LEVEL_NONE until SetLogLevel changes it.
 */
#include <cstdarg>

#include "baselib/logger.hpp"
#include "log_line.h"

namespace {

// Messages of the logger classes hold at most 8,191 bytes; longer ones are cut.
const size_t kMessageCapacity = 8192;

__attribute__((format(printf, 6, 0))) void emitLine(IKvoLogger& logger, tagELogLevel current, tagELogLevel lineLevel,
                                                    const char* context, int code, const char* fmt, va_list args) {
  // The level is checked before formatting, so a filtered line costs no formatting. A line passes
  // when its level is not above the logger's level in the enum's order.
  if (current < lineLevel) return;
  baselib::logging::MessageText message(kMessageCapacity, fmt, args);
  logger.PrintLog(lineLevel, context, code, message.text());
}

}  // namespace

IKvoLogger::IKvoLogger() : level(LOG_LEVEL_NONE) {}

IKvoLogger::~IKvoLogger() = default;

void IKvoLogger::SetLogLevel(tagELogLevel newLevel) {
  level = newLevel;
}

tagELogLevel IKvoLogger::GetLogLevel() {
  return level;
}

void IKvoLogger::FatalError(const char* context, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  emitLine(*this, level, LOG_LEVEL_FATAL, context, code, fmt, args);
  va_end(args);
}

void IKvoLogger::Error(const char* context, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  emitLine(*this, level, LOG_LEVEL_ERROR, context, code, fmt, args);
  va_end(args);
}

void IKvoLogger::Warning(const char* context, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  emitLine(*this, level, LOG_LEVEL_WARNING, context, code, fmt, args);
  va_end(args);
}

void IKvoLogger::Information(const char* context, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Information and Debug lines always carry code 0.
  emitLine(*this, level, LOG_LEVEL_INFO, context, 0, fmt, args);
  va_end(args);
}

void IKvoLogger::Debug(const char* context, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  emitLine(*this, level, LOG_LEVEL_DEBUG, context, 0, fmt, args);
  va_end(args);
}
