// Absolute forms of the paths the framework reads from its configuration.
#ifndef CONNECTORBASE_CONFIG_PATHS_H
#define CONNECTORBASE_CONFIG_PATHS_H

#include <string>

namespace connectorbase {

// The directory part of a configuration path ("/" for a file in the root),
// either separator counting; empty when the path names none.
std::string ConfigDirectory(const char* path);

// A directory as an absolute path: relative ones below base. "." parts and
// doubled separators are dropped; ".." parts stay, since a link may be in
// front of them. Empty when dir is relative and base is empty.
std::string AbsoluteDirectory(const std::string& base, const std::string& dir);

// path below the absolute directory base; an absolute path as it stands;
// the path as written when it is relative and base is empty.
std::string JoinedOrAsWritten(const std::string& base, const char* path);

}  // namespace connectorbase

#endif
