// Building and freeing the records of a Config (runtime allocator, never the
// process heap of KvoMemAlloc).
#ifndef BASELIB_SRC_CONFIG_TREE_H
#define BASELIB_SRC_CONFIG_TREE_H

#include <string_view>

#include "baselib/config.h"

namespace baselib::configtree {

// A malloc'ed NUL-terminated copy; null when memory runs out.
char* copyText(std::string_view text);
// A new record with copies of the texts; null when memory runs out.
ConfigEntry* newEntry(std::string_view key, std::string_view value);
ConfigSection* newSection(std::string_view name);
// Frees a section with all its entries (not the sections after it).
void freeSection(ConfigSection* section);

}  // namespace baselib::configtree

#endif
