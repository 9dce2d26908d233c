/*
 * Implements the C Logger handle, a zeroed block holding an output stream or a line callback, a
 * level threshold, the date switch and an encoding name. Each Logger_Log call passes its level,
 * from 1 for fatal to 5 for debug, to logLine. logLine drops lines above the threshold and renders
 * the message through MessageText and buildLogLine. It then hands the line to the callback, or
 * writes and flushes it to the stream. Setting a callback closes any file stream, so lines then go
 * only to the callback.
 */
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "baselib/codepage.h"
#include "baselib/logging.h"
#include "baselib/memory.h"
#include "log_line.h"
#include "log_open.h"

struct Logger {
  int32_t toStderr;
  int32_t withDate;
  FILE* file;
  LogLineCallback callback;
  void* callbackUser;
  int32_t level;
  // Empty until Logger_SetTextEncoding, since KvoMemAlloc zeroes the block.
  char encoding[63];
};

namespace {

// Message capacities passed to MessageText, so longer messages are cut to one byte less.
const size_t kSmallMessage = 8192;   // levels 1 to 4
const size_t kLargeMessage = 65536;  // level 5

bool isConsole(FILE* stream) {
  return stream == stdout || stream == stderr;
}

void closeStream(Logger* logger) {
  // stdout and stderr are only detached, never closed.
  if (logger->file != nullptr && !isConsole(logger->file)) fclose(logger->file);
  logger->file = nullptr;
}

void writeLine(Logger* logger, const char* line, size_t length) {
  if (logger->callback != nullptr) {
    logger->callback(logger->callbackUser, line);
    return;
  }
  FILE* stream = logger->file;
  if (stream == nullptr) return;
  // Console output marked UTF-8 is converted with Utf8ToAcp; when conversion yields nothing, the
  // original bytes are written instead.
  if (isConsole(stream) && strcasecmp(logger->encoding, "UTF-8") == 0) {
    char* converted = nullptr;
    int n = Utf8ToAcp(line, static_cast<int>(length), 1, &converted);
    if (n > 0 && converted != nullptr) fwrite(converted, 1, static_cast<size_t>(n), stream);
    else fwrite(line, 1, length, stream);
    KvoMemFree(converted);
  } else {
    fwrite(line, 1, length, stream);
  }
  fflush(stream);
}

__attribute__((format(printf, 5, 0))) void logLine(Logger* logger, int level, const char* context, int code,
                                                   const char* fmt, va_list args) {
  // A logger at level 3 passes levels 1 to 3 and drops info and debug.
  if (logger == nullptr || logger->level < level) return;
  if (logger->callback == nullptr && logger->file == nullptr) return;
  baselib::logging::MessageText message(level == 5 ? kLargeMessage : kSmallMessage, fmt, args);
  size_t length = 0;
  char* line = baselib::logging::buildLogLine(logger->withDate != 0, level, context, code, message.text(), &length);
  if (line == nullptr) return;
  writeLine(logger, line, length);
  KvoMemFree(line);
}

int redirect(Logger* logger, int target) {
  if (logger == nullptr || logger->file == nullptr) return 0;
  fflush(target == 1 ? stdout : stderr);
  // Pending stdio output is flushed first so it reaches the old destination. dup2 then makes the
  // descriptor refer to the log file, and it returns 0 when there is no file, as with a callback.
  return dup2(fileno(logger->file), target) == target ? 1 : 0;
}

}  // namespace

Logger* Logger_New(int level, const char* path, int toStderr) {
  // Levels outside 1 to 5 give null.
  if (level < 1 || level > 5) return nullptr;
  auto* logger = static_cast<Logger*>(KvoMemAlloc(sizeof(Logger)));
  if (logger == nullptr) return nullptr;
  logger->withDate = 1;
  logger->level = level;
  if (toStderr != 0) {
    logger->toStderr = 1;
    logger->file = stderr;
  } else if (path != nullptr) {
    // A failed open leaves file null; the logger is still returned, and its lines are dropped
    // until a callback is set.
    logger->file = baselib::logging::openLogStream(path, "a");
  }
  return logger;
}

void Logger_Delete(Logger* logger) {
  if (logger == nullptr) return;
  closeStream(logger);
  KvoMemFree(logger);
}

void Logger_SetTextEncoding(Logger* logger, const char* name) {
  if (logger == nullptr) return;
  // Longer names are cut to 62 characters.
  snprintf(logger->encoding, sizeof logger->encoding, "%s", name != nullptr ? name : "");
}

void Logger_SetCallback(Logger* logger, LogLineCallback callback, void* user) {
  if (logger == nullptr || callback == nullptr) return;
  closeStream(logger);
  logger->toStderr = 0;
  logger->callback = callback;
  logger->callbackUser = user;
}

void Logger_SetLogLevel(Logger* logger, int level) {
  // The level is not range-checked, so 0 or a negative level drops every line.
  if (logger != nullptr) logger->level = level;
}

int Logger_GetLogLevel(Logger* logger) {
  return logger != nullptr ? logger->level : 0;
}

void Logger_LogFatalError(Logger* logger, const char* context, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logLine(logger, 1, context, code, fmt, args);
  va_end(args);
}

void Logger_LogError(Logger* logger, const char* context, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logLine(logger, 2, context, code, fmt, args);
  va_end(args);
}

void Logger_LogWarning(Logger* logger, const char* context, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logLine(logger, 3, context, code, fmt, args);
  va_end(args);
}

void Logger_LogInfo(Logger* logger, const char* context, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logLine(logger, 4, context, 0, fmt, args);
  va_end(args);
}

void Logger_LogDebug(Logger* logger, const char* context, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logLine(logger, 5, context, 0, fmt, args);
  va_end(args);
}

int Logger_GetMaxPrecision(int level, const char* text) {
  // A null or empty text gives 0.
  if (text == nullptr || text[0] == '\0') return 0;
  return Logger_GetMaxPrecisionSz(level);
}

int Logger_GetMaxPrecisionSz(int level) {
  if (level >= 1 && level <= 4) return 8000;
  if (level == 5) return 60000;
  // Any other level gives 1.
  return 1;
}

int Logger_RedirectStdout(Logger* logger) {
  return redirect(logger, 1);
}

int Logger_RedirectStderr(Logger* logger) {
  return redirect(logger, 2);
}

int Logger_GetLogFileno(Logger* logger) {
  if (logger == nullptr || logger->file == nullptr) return -1;
  return fileno(logger->file);
}
