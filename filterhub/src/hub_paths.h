// Absolute forms of the paths the hub passes on.
#ifndef FILTERHUB_HUB_PATHS_H
#define FILTERHUB_HUB_PATHS_H

#include <string>

namespace filterhub {

// path made absolute against the current directory; empty when that fails.
std::string AbsolutePath(const char* path);

}  // namespace filterhub

#endif
