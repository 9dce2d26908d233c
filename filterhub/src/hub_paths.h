// Absolute forms of the paths the hub passes on.
#ifndef FILTERHUB_HUB_PATHS_H
#define FILTERHUB_HUB_PATHS_H

#include <string>

namespace filterhub {

// path made absolute against the current directory; empty when that fails.
std::string AbsolutePath(const char* path);

// A directory as an absolute path: relative ones below base. "." parts and
// doubled separators are dropped; ".." parts stay, since a link may be in
// front of them. Empty when dir is relative and base is empty.
std::string AbsoluteDirectory(const std::string& base, const std::string& dir);

// path below the absolute directory base as the caller wrote it; an absolute
// path as it stands. Empty when path is relative and base is empty.
std::string JoinPath(const std::string& base, const char* path);

}  // namespace filterhub

#endif
