/*
 * Writes formatted log lines to a file or console stream under a mutex. SetFile opens a path or
 * takes a stream, closing the previous stream only when it was owned and is not stdout or stderr.
 * CompleteFile builds a file name before calling SetFile. PrintLog builds each line, writes it and
 * flushes it at once.
 */
#include <cstdio>
#include <cstring>

#include "baselib/logger.hpp"
#include "baselib/memory.h"
#include "log_line.h"
#include "log_open.h"

namespace {

const size_t kMaxExtension = 15;

bool isConsole(FILE* stream) {
  return stream == stdout || stream == stderr;
}

}  // namespace

KvoFileLogger::KvoFileLogger() : ownsFile(false), withDate(true), file(nullptr), lock(KvoCreateMutex()) {}

KvoFileLogger::~KvoFileLogger() {
  KvoDestroyMutex(lock);
  if (ownsFile && file != nullptr && !isConsole(file)) fclose(file);
}

bool KvoFileLogger::CompleteFile(char* dir, const char* base, char* ext, const char* mode, bool withPid, bool withTid) {
  // A longer caller extension is cut to 15 characters.
  char extension[kMaxExtension + 1] = "log";
  if (ext != nullptr && ext[0] != '\0') {
    snprintf(extension, sizeof extension, "%s", ext);
  } else if (ext != nullptr) {
    // The caller's empty buffer learns the extension in use.
    memcpy(ext, "log", 4);
  }
  char name[KVO_LOG_NAME_SIZE];
  if (getLogFileNameEx(name, sizeof name, dir, base, extension, withPid ? 1 : 0, withTid ? 1 : 0, 0) == nullptr)
    return false;
  return SetFile(name, mode);
}

bool KvoFileLogger::SetFile(const char* path, const char* mode) {
  // At level NONE no file is opened, and the current one stays as it is.
  if (GetLogLevel() == LOG_LEVEL_NONE) return false;
  Lock();
  if (ownsFile && file != nullptr && !isConsole(file)) fclose(file);
  // The logger owns the stream even when opening fails; PrintLog then writes nothing because the
  // file is null.
  ownsFile = true;
  file = baselib::logging::openLogStream(path, mode != nullptr ? mode : "a");
  bool opened = file != nullptr;
  Unlock();
  return opened;
}

void KvoFileLogger::SetFile(FILE* stream, bool owned) {
  Lock();
  // Passing the current stream again keeps it open and only changes its ownership.
  if (ownsFile && file != nullptr && !isConsole(file) && file != stream) fclose(file);
  file = stream;
  ownsFile = owned;
  Unlock();
}

void KvoFileLogger::ToggleDateUsage(bool on) {
  withDate = on;
}

void KvoFileLogger::PrintLog(tagELogLevel lineLevel, const char* context, int code, const char* message) {
  Lock();
  if (file != nullptr) {
    size_t length = 0;
    char* line = baselib::logging::buildLogLine(withDate, lineLevel, context, code, message, &length);
    if (line != nullptr) {
      fwrite(line, 1, length, file);
      fflush(file);
      KvoMemFree(line);
    }
  }
  Unlock();
}

void KvoFileLogger::Lock() {
  KvoLockMutex(lock, 1);
}

void KvoFileLogger::Unlock() {
  KvoUnlockMutex(lock);
}
