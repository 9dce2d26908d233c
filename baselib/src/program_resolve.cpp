// Finding the file a start routine runs.
#include "program_resolve.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <stdlib.h>

#include "baselib_internal/path_search.h"

namespace baselib {

// An empty name is not found and is never searched.
int resolveProgram(const char* name, std::string& path) {
  if (*name == '\0') return ENOENT;
  if (strchr(name, '/') != nullptr) {
    path = name;
    return 0;
  }
  std::string search;
  if (const char* env = getenv("PATH"); env != nullptr) {
    search = env;
  } else {
    char buffer[256];
    size_t n = confstr(_CS_PATH, buffer, sizeof buffer);
    // confstr returns the full length including the NUL: 0 means no value and above 256 means a
    // cut string, and both fall back to the fixed list.
    search = n > 0 && n <= sizeof buffer ? buffer : "/bin:/usr/bin";
  }
  return searchPathList(search, name, path);
}

}  // namespace baselib
