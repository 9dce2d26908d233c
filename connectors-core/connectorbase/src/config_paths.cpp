/*
 * Turns configuration paths into directories: the directory part of a file path, a directory made
 * absolute below a base, and a path joined below a base.
 */
#include "config_paths.h"

#include <string.h>

namespace connectorbase {

std::string ConfigDirectory(const char* path) {
  // A "/" anywhere wins: "a\b/c" gives "a\b"; only a path with no "/" is split at its last
  // backslash.
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) slash = strrchr(path, '\\');
  if (slash == nullptr) return "";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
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
  // The <= lets the part after the last "/" through: "/a//./b" yields the parts "a" and "b",
  // giving "/a/b".
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    std::string part = whole.substr(at, end - at);
    if (!part.empty() && part != ".") result += "/" + part;
    at = end + 1;
  }
  return result.empty() ? "/" : result;
}

std::string JoinedOrAsWritten(const std::string& base, const char* path) {
  if (path[0] == '/' || base.empty()) return path;
  return base + (base.back() == '/' ? "" : "/") + path;
}

}  // namespace connectorbase
