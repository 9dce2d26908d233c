// The record of the heap blocks that KvoMemAlloc handed out and nobody has
// freed yet, so that KvoMemFree can release them without asking the kernel
// whether the pointer is readable.
#ifndef BASELIB_SRC_BLOCK_RECORD_H
#define BASELIB_SRC_BLOCK_RECORD_H

namespace baselib {

// Notes a live block. A block that cannot be noted (no memory for the record,
// or an address that is not 16-byte aligned) is simply not known; KvoMemFree
// then probes it like any foreign pointer.
void noteBlock(void* block);
// Forgets a block; true when it was known.
bool forgetBlock(void* block);
// True when the block is known as live (so all of it can be read).
bool isLiveBlock(const void* block);

}  // namespace baselib

#endif
