// Finding a program in a PATH-style directory list.
#ifndef BASELIB_INTERNAL_PATH_SEARCH_H
#define BASELIB_INTERNAL_PATH_SEARCH_H

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace baselib {

// A regular file this process may run.
inline bool isRunnableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first runnable file called name in a directory of the colon-separated
// list. Empty and relative entries are skipped, so the current directory is
// never searched. 0 with found set; else ENOENT, or EACCES when a file of
// that name exists but cannot be run.
inline int searchPathList(const std::string& list, const std::string& name, std::string& found) {
  int error = ENOENT;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    if (isRunnableFile(candidate)) {
      found = candidate;
      return 0;
    }
    if (access(candidate.c_str(), F_OK) == 0) error = EACCES;
  }
  return error;
}

}  // namespace baselib

#endif
