// Release of blocks that the library itself took with KvoMemAlloc.
#ifndef BASELIB_SRC_HEAP_RELEASE_H
#define BASELIB_SRC_HEAP_RELEASE_H

#include <stdlib.h>

#include "block_record.h"

namespace baselib {

// A block the library itself took with KvoMemAlloc: no probe is needed, only
// the record of live blocks must forget it.
inline void releaseOwnBlock(void* block) {
  forgetBlock(block);
  free(block);
}

}  // namespace baselib

#endif
