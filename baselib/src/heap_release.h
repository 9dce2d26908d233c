// Release of blocks that the library itself took with KvoMemAlloc.
#ifndef BASELIB_SRC_HEAP_RELEASE_H
#define BASELIB_SRC_HEAP_RELEASE_H

#include <stdlib.h>

namespace baselib {

// KvoMemAlloc takes its blocks from the C runtime's heap. KvoMemFree first
// probes a pointer through the kernel, which is right for pointers from
// callers but far too slow for the many small blocks of a tree or a map.
inline void releaseOwnBlock(void* block) {
  free(block);
}

}  // namespace baselib

#endif
