// What the runtime's own files share.
#ifndef IFILTER_SRC_RUNTIME_INTERNAL_H
#define IFILTER_SRC_RUNTIME_INTERNAL_H

#include <string>

namespace ifilter {

bool ThreadMayUseFilters();
// The directory of this library, with a final "/"; relative filter
// libraries are found there.
std::string RuntimeDirectory();

}  // namespace ifilter

#endif
