/*
 * Builds log file paths of the form dir/base[_pid][_tid][_time].ext. The directory comes from the
 * argument; for getLogFileNameEx it falls back to the NORB_LOG environment variable, then the
 * KvoReadRCS setting of that name. Failing those, it uses the temp directory or /tmp. composeName
 * writes into the caller's buffer, or into a new KVO_LOG_NAME_SIZE block from KvoMemAlloc that the
 * caller frees. Both entry points turn bad_alloc from the string work into null.
 */
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "baselib/files.h"
#include "baselib/logging.h"
#include "baselib/memory.h"
#include "baselib/serversettings.h"
#include "baselib/threads.h"

namespace {

const size_t kMaxTempDir = 255;
const char kLastResortDir[] = "/tmp";

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The directory without one final separator; a lone separator is the root.
std::string directoryPart(const char* dir) {
  std::string d = dir;
  if (!d.empty() && isSeparator(d.back())) {
    if (d.size() == 1) return "/";
    d.pop_back();
  }
  return d;
}

std::string tempDirectory() {
  char buffer[kMaxTempDir + 1];
  int n = KvoGetTempDir(buffer, sizeof buffer);
  // A failed lookup, or a directory longer than 255 bytes, falls back to /tmp.
  if (n <= 0 || static_cast<size_t>(n) > kMaxTempDir) return kLastResortDir;
  return buffer;
}

// "_yyyymmddhhmmssmmm" in local time.
std::string timePart() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  if (localtime_r(&now.tv_sec, &local) == nullptr) memset(&local, 0, sizeof local);
  char text[64];
  // Milliseconds come from the nanoseconds, for example tv_nsec 123456789 gives "123".
  snprintf(text, sizeof text, "_%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

// Fills out (or a new block) with the name; null, with out emptied, when the
// name does not fit.
char* composeName(char* out, size_t outSize, const std::string& dirText, const char* base, const char* ext, int withPid,
                  int withTid, int withTime) {
  std::string dir = directoryPart(dirText.c_str());
  std::string name = dir;
  // The root keeps a single slash, so "/" and base "app" give "/app". An empty directory gives a
  // bare relative name.
  if (!dir.empty() && dir != "/") name += '/';
  name += base != nullptr ? base : "";
  if (withPid != 0) name += "_" + std::to_string(getpid());
  if (withTid != 0) name += "_" + std::to_string(KvoGetCurrentThreadId());
  if (withTime != 0) name += timePart();
  name += '.';
  if (ext == nullptr) ext = "log";
  // ".txt" and "txt" both give ".txt", and a null ext gives ".log".
  name += ext[0] == '.' ? ext + 1 : ext;

  bool owned = out == nullptr;
  if (owned) {
    outSize = KVO_LOG_NAME_SIZE;
    out = static_cast<char*>(KvoMemAlloc(outSize));
    if (out == nullptr) return nullptr;
  }
  // The name needs room for its NUL, so a 10-character name needs outSize of at least 11.
  if (name.size() >= outSize) {
    if (owned) KvoMemFree(out);
    else if (outSize > 0) out[0] = '\0';
    return nullptr;
  }
  memcpy(out, name.c_str(), name.size() + 1);
  return out;
}

}  // namespace

char* CrtGetLogFileName(char* out, size_t outSize, const char* dir, const char* base, const char* ext, int withPid,
                        int withTid, int withTime) {
  try {
    // Only a null dir selects the temp directory; an empty dir yields a name with no directory
    // part.
    std::string directory = dir != nullptr ? std::string(dir) : tempDirectory();
    return composeName(out, outSize, directory, base, ext, withPid, withTid, withTime);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

char* getLogFileNameEx(char* out, size_t outSize, const char* dir, const char* base, const char* ext, int withPid,
                       int withTid, int withTime) {
  try {
    std::string directory;
    if (dir != nullptr && dir[0] != '\0') {
      directory = dir;
    } else if (const char* env = getenv("NORB_LOG"); env != nullptr && env[0] != '\0') {
      directory = env;
    } else if (char* setting = KvoReadRCS("NORB_LOG"); setting != nullptr && setting[0] != '\0') {
      directory = setting;
      KvoMemFree(setting);
    } else {
      // setting may be null here; KvoMemFree returns at once for null.
      KvoMemFree(setting);
      directory = tempDirectory();
    }
    return composeName(out, outSize, directory, base, ext, withPid, withTid, withTime);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
