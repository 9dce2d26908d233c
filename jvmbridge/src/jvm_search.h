// Directory listings of the VM search, sorted so that choices are stable.
#ifndef JVMHOST_JVM_SEARCH_H
#define JVMHOST_JVM_SEARCH_H

#include <string>
#include <vector>

namespace jvmhost {

// Names of the regular files "*.jar" in a directory, sorted.
std::vector<std::string> ListJars(const std::string& directory);

}  // namespace jvmhost

#endif
