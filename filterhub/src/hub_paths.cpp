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

std::string AbsoluteDirectory(const std::string& base, const std::string& dir) {
  std::string whole;
  if (!dir.empty() && dir[0] == '/') {
    whole = dir;
  } else if (!base.empty()) {
    whole = base + "/" + dir;
  } else {
    return "";
  }
  std::string result;
  size_t at = 0;
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    std::string part = whole.substr(at, end - at);
    if (!part.empty() && part != ".") result += "/" + part;
    at = end + 1;
  }
  return result.empty() ? "/" : result;
}

std::string JoinPath(const std::string& base, const char* path) {
  if (path[0] == '/') return path;
  if (base.empty()) return "";
  return base + (base.back() == '/' ? "" : "/") + path;
}

}  // namespace filterhub
