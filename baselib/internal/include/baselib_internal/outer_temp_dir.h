// The temporary directory of the installation, also inside a worker whose
// own temporary directory belongs to one call and goes with it.
#ifndef BASELIB_INTERNAL_OUTER_TEMP_DIR_H
#define BASELIB_INTERNAL_OUTER_TEMP_DIR_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "baselib/files.h"
#include "baselib_internal/cross_process_names.h"

extern char** environ;

namespace baselib {

// This process's temporary directory (TMPDIR, TMP or /tmp), without a final "/".
inline std::string ProcessTempDir() {
  char temp[4096];
  int n = KvoGetTempDir(temp, sizeof temp);
  std::string dir = n > 0 && n < static_cast<int>(sizeof temp) ? temp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The installation's: the outer directory a call's worker was handed, else
// this process's. Without a final "/".
inline std::string OuterTempDir() {
  const char* outer = getenv(kOuterTempDirVariable);
  if (outer == nullptr || outer[0] == '\0') return ProcessTempDir();
  std::string dir = outer;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// This process's environment for a program it starts, with the temporary
// directory set to dir (TMPDIR and TMP, dropping the entries it had of those
// names and of the outer directory's) and, when outer is not null, the outer
// directory's variable set to it. With dir null the environment is as it is.
inline std::vector<std::string> EnvironmentWithTempDir(const char* dir, const char* outer) {
  const std::string outerPrefix = std::string(kOuterTempDirVariable) + "=";
  std::vector<std::string> result;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    if (dir != nullptr && (entry.starts_with("TMPDIR=") || entry.starts_with("TMP=") || entry.starts_with(outerPrefix)))
      continue;
    result.push_back(std::move(entry));
  }
  if (dir != nullptr && dir[0] != '\0') {
    result.push_back(std::string("TMPDIR=") + dir);
    result.push_back(std::string("TMP=") + dir);
  }
  if (dir != nullptr && outer != nullptr) result.push_back(outerPrefix + outer);
  return result;
}

}  // namespace baselib

#endif
