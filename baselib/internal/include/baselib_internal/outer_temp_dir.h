// The temporary directory of the installation, also inside a worker whose
// own temporary directory belongs to one call and goes with it.
#ifndef BASELIB_INTERNAL_OUTER_TEMP_DIR_H
#define BASELIB_INTERNAL_OUTER_TEMP_DIR_H

#include <stdlib.h>

#include <string>

#include "baselib/files.h"
#include "baselib_internal/cross_process_names.h"

namespace baselib {

// Without a final "/".
inline std::string OuterTempDir() {
  std::string dir;
  if (const char* outer = getenv(kOuterTempDirVariable); outer != nullptr && outer[0] != '\0') {
    dir = outer;
  } else {
    char temp[4096];
    int n = KvoGetTempDir(temp, sizeof temp);
    dir = n > 0 && n < static_cast<int>(sizeof temp) ? temp : "/tmp";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace baselib

#endif
