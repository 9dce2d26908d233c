// The "*.conf" files of a directory, in the one order every merge uses.
#ifndef BASELIB_SRC_CONF_FILES_H
#define BASELIB_SRC_CONF_FILES_H

#include <string>
#include <vector>

namespace baselib {

// Names (not paths) of the regular files of dir whose names end in ".conf"
// in any case, sorted without regard to case so that the merge order does
// not depend on the file system. Empty when dir cannot be read.
std::vector<std::string> listConfFiles(const std::string& dir);

}  // namespace baselib

#endif
