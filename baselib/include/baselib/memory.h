// Process-heap memory that any deliverable may allocate and any other may free.
#ifndef BASELIB_MEMORY_H
#define BASELIB_MEMORY_H

#include <stddef.h>
#include "baselib/export.h"

// A zero-filled block of size bytes; null when the heap cannot supply it.
KVO_API void* KvoMemAlloc(size_t size);
// Resizes a block (null block: as KvoMemAlloc); added bytes are not zeroed;
// null on failure, the old block then stays valid.
KVO_API void* KvoMemRealloc(void* block, size_t size);
// Frees a block whose first byte can be read; null or unreadable pointers are
// ignored. Returns nonzero, 0 only when the heap refuses a readable block.
KVO_API int KvoMemFree(void* block);
// Copies n bytes only when src is readable and dst writable over n bytes.
KVO_API void* KvoMemCopy(void* dst, const void* src, size_t n);
KVO_API int KvoMemReadable(const void* p, size_t n);
KVO_API int KvoMemWriteable(void* p, size_t n);
// A new block holding a copy of text with its NUL; null for null.
KVO_API char* KvoStrDup(const char* text);

// The library's version text "8.4-0:0"; size must allow its 8 bytes.
KVO_API void KvoGetCrtVersion(char* buffer, size_t size);
// Kept for callers that name their process; does nothing.
KVO_API void SetProcessName(const char* name);

#endif
