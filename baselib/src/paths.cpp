// Creating directory paths and trees, and making directories absolute.
#include "baselib/files.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baselib_internal/current_directory.h"

namespace {

// The code the callers know for "destination exists and is not a directory".
constexpr int kBadArguments = 160;

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Subdirectory names of dir (links not followed), sorted for a stable order.
int listSubdirectories(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno;
  errno = 0;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.') continue;  // also skips ".", ".." and dot-named directories
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = dir + "/" + entry->d_name;
      directory = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (directory) names.emplace_back(entry->d_name);
  }
  int error = errno;
  closedir(d);
  std::sort(names.begin(), names.end());
  return error;
}

}  // namespace

KVO_API int CreatePath(const char* path) {
  if (path == nullptr) return -1;
  // A network path names a share, which only the share map can resolve.
  if (path[0] == '\\' && path[1] == '\\') return -1;
  std::vector<std::string> components;
  std::string current;
  for (const char* p = path;; ++p) {
    if (*p == '\0' || isSeparator(*p)) {
      if (!current.empty()) components.push_back(current);
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  if (components.empty()) return -1;
  std::string dir = isSeparator(path[0]) ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) dir += '/';
    dir += components[i];
    if (exists(dir)) continue;  // also a file in the way: creating below it fails next
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

KVO_API int CopyDirTree(const char* dest, const char* src) {
  if (dest == nullptr || src == nullptr) return -1;
  struct stat st;
  if (stat(src, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (stat(dest, &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return kBadArguments;
  } else if (mkdir(dest, 0777) != 0) {
    return errno;
  }
  std::vector<std::string> names;
  if (int error = listSubdirectories(src, names); error != 0) return error;
  std::string destDir(dest), srcDir(src);
  for (const std::string& name : names) {
    std::string subDest = destDir + "/" + name;
    std::string subSrc = srcDir + "/" + name;
    if (int result = CopyDirTree(subDest.c_str(), subSrc.c_str()); result != 0) return result;
  }
  return 0;
}

KVO_API int KvoRelativeDirToAbsolute(char* out, int size, const char* dir) {
  if (out == nullptr || size < 1) return 0;
  out[0] = '\0';
  if (dir == nullptr) return 0;
  std::string result;
  if (dir[0] == '/') {
    result = dir;
  } else {
    result = baselib::currentDirectory();
    if (result.empty()) return 0;
    if (result.back() != '/') result += '/';
    result += dir;
  }
  size_t len = std::min(result.size(), static_cast<size_t>(size) - 1);
  memcpy(out, result.data(), len);
  out[len] = '\0';
  return static_cast<int>(len);
}
