// The process's current directory as a path, whatever its length.
#ifndef BASELIB_INTERNAL_CURRENT_DIRECTORY_H
#define BASELIB_INTERNAL_CURRENT_DIRECTORY_H

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace baselib {

// Empty when the directory cannot be read (removed, or not reachable).
inline std::string currentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace baselib

#endif
