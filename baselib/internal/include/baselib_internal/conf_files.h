// The "*.conf" files of a directory, in the one order every merge uses.
#ifndef BASELIB_INTERNAL_CONF_FILES_H
#define BASELIB_INTERNAL_CONF_FILES_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baselib_internal/ascii.h"

namespace baselib {

// Names (not paths) of the regular files of dir whose names end in ".conf"
// in any case, sorted without regard to case so that the merge order does
// not depend on the file system. Empty when dir cannot be read.
inline std::vector<std::string> listConfFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    if (!endsWithNoCase(e->d_name, ".conf")) continue;
    // Links are followed: a linked file is merged like any other.
    struct stat st;
    std::string path = dir + "/" + e->d_name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return lessNoCase(a, b); });
  return names;
}

}  // namespace baselib

#endif
