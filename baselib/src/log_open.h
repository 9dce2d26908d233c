// Opening log files without following links planted in shared directories.
#ifndef BASELIB_SRC_LOG_OPEN_H
#define BASELIB_SRC_LOG_OPEN_H

#include <cstdio>

namespace baselib::logging {

// Opens path with a stdio mode ("a", "w", "r", each with "+"; "b" and "t" are
// accepted and mean nothing here). The file is created 0640, never through a
// symbolic link, and only a regular file is accepted. Null on failure (errno).
FILE* openLogStream(const char* path, const char* mode);

}  // namespace baselib::logging

#endif
