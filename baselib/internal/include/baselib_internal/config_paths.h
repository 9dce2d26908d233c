// Paths read from a configuration file, resolved by joining them to the
// file's directory or to a directory it names; the process's current
// directory is never changed for them.
#ifndef BASELIB_INTERNAL_CONFIG_PATHS_H
#define BASELIB_INTERNAL_CONFIG_PATHS_H

#include <cstring>
#include <string>

#include "baselib/files.h"

namespace baselib {

// The directory part of a configuration path ("/" for a file in the root),
// either separator counting; empty when the path names none.
inline std::string configDirectory(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) slash = std::strrchr(path, '\\');
  if (slash == nullptr) return "";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// A directory as an absolute path: relative ones below base. "." parts and
// doubled separators are dropped; ".." parts stay, since a link may be in
// front of them. Empty when dir is relative and base is empty.
inline std::string absoluteDirectory(const std::string& base, const std::string& dir) {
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

// path below the absolute directory base; an absolute path as it stands;
// the path as written when it is relative and base is empty.
inline std::string joinedOrAsWritten(const std::string& base, const char* path) {
  if (path[0] == '/' || base.empty()) return path;
  return base + (base.back() == '/' ? "" : "/") + path;
}

// True when path names a directory (links followed).
inline bool isDirectory(const std::string& path) {
  KvoFileStat stat;
  return KvoStatFile(&stat, path.c_str()) == 0 && (stat.mode & KVO_FILE_DIRECTORY) != 0;
}

}  // namespace baselib

#endif
