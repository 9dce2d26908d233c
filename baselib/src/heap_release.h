// Blocks that the library takes and releases itself.
#ifndef BASELIB_SRC_HEAP_RELEASE_H
#define BASELIB_SRC_HEAP_RELEASE_H

#include <stdlib.h>

#include "block_record.h"

namespace baselib {

// A zero-filled heap block for a record of the library's own, such as a node
// of a JSON tree, that its own routines release (releaseOwnBlock). It is not
// noted as a live block: KvoMemFree still frees it, after a probe.
inline void* takeOwnBlock(size_t size) {
  return calloc(1, size == 0 ? 1 : size);
}

// Resizes a block of the library's own (as KvoMemRealloc, without noting it).
inline void* resizeOwnBlock(void* block, size_t size) {
  if (block == nullptr) return takeOwnBlock(size);
  const bool known = forgetBlock(block);
  void* resized = realloc(block, size == 0 ? 1 : size);
  if (resized == nullptr && known) noteBlock(block);
  return resized;
}

// A block the library itself took with KvoMemAlloc: no probe is needed, only
// the record of live blocks must forget it.
inline void releaseOwnBlock(void* block) {
  forgetBlock(block);
  free(block);
}

}  // namespace baselib

#endif
