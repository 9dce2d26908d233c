// Log lines in the system's one format, to a file, standard error or a
// caller's line callback, and the names of log files.
#ifndef BASELIB_LOGGING_H
#define BASELIB_LOGGING_H

#include <stddef.h>
#include "baselib/export.h"

typedef enum tagELogLevel {
  LOG_LEVEL_NONE = 0,
  LOG_LEVEL_FATAL = 1,
  LOG_LEVEL_ERROR = 2,
  LOG_LEVEL_WARNING = 3,
  LOG_LEVEL_INFO = 4,
  LOG_LEVEL_DEBUG = 5
} tagELogLevel;

typedef struct Logger Logger;  // opaque
typedef void (*LogLineCallback)(void* user, const char* line);

KVO_API Logger* Logger_New(int level, const char* path, int toStderr);
KVO_API void Logger_Delete(Logger* logger);
KVO_API void Logger_SetTextEncoding(Logger* logger, const char* name);
KVO_API void Logger_SetCallback(Logger* logger, LogLineCallback callback, void* user);
KVO_API void Logger_SetLogLevel(Logger* logger, int level);
KVO_API int Logger_GetLogLevel(Logger* logger);
KVO_API void Logger_LogFatalError(Logger* logger, const char* context, int code, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
KVO_API void Logger_LogError(Logger* logger, const char* context, int code, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
KVO_API void Logger_LogWarning(Logger* logger, const char* context, int code, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
KVO_API void Logger_LogInfo(Logger* logger, const char* context, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
KVO_API void Logger_LogDebug(Logger* logger, const char* context, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
KVO_API int Logger_GetMaxPrecision(int level, const char* text);
KVO_API int Logger_GetMaxPrecisionSz(int level);
KVO_API int Logger_RedirectStdout(Logger* logger);
KVO_API int Logger_RedirectStderr(Logger* logger);
KVO_API int Logger_GetLogFileno(Logger* logger);

// dir + "/" + base [_pid] [_tid] [_yyyymmddhhmmssmmm] "." ext into out
// (outSize bytes); out null: a new 1024-byte block to free with KvoMemFree.
// dir null: the temporary directory. Null (out emptied) when the name does
// not fit.
#define KVO_LOG_NAME_SIZE 1024
KVO_API char* CrtGetLogFileName(char* out, size_t outSize, const char* dir, const char* base, const char* ext,
                                int withPid, int withTid, int withTime);
// As CrtGetLogFileName; a null or empty dir means NORB_LOG of the environment,
// then of the server configuration, then the temporary directory.
KVO_API char* getLogFileNameEx(char* out, size_t outSize, const char* dir, const char* base, const char* ext,
                               int withPid, int withTid, int withTime);

#endif
