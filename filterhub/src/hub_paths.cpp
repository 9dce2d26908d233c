#include "hub_paths.h"

#include <limits.h>
#include <string.h>

#include <vector>

#include "baselib/files.h"

namespace filterhub {

std::string AbsolutePath(const char* path) {
  // Room for the current directory in front, so a long path is never cut.
  std::vector<char> out(strlen(path) + PATH_MAX + 2, '\0');
  int length = KvoRelativeDirToAbsolute(out.data(), static_cast<int>(out.size()), path);
  if (length <= 0) return "";
  return std::string(out.data(), static_cast<size_t>(length));
}

}  // namespace filterhub
