// Finding the file a start routine runs.
#ifndef BASELIB_SRC_PROGRAM_RESOLVE_H
#define BASELIB_SRC_PROGRAM_RESOLVE_H

#include <string>

namespace baselib {

// The file to run: a name with "/" as it stands, else the first executable
// file of that name in an absolute PATH entry (never the current directory).
// 0, or an errno value.
int resolveProgram(const char* name, std::string& path);

}  // namespace baselib

#endif
