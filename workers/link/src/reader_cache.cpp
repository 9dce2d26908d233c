/*
 * Holds the out-of-line parts of ReaderCache. Room hands out the free end of the last block for
 * the next receive, BlockOf finds the block holding an offset, and CopyOut copies across block
 * boundaries. Each Room must be followed by a Commit of at most the room it gave, because Commit
 * adds to the last block.
 */
#include "reader_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace workerlink {

char* ReaderCache::Room(size_t atMost, size_t* room) {
  *room = 0;
  if (atMost == 0) return nullptr;
  if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
    // A block never outgrows what may still arrive.
    const size_t size = std::min(nextBlock_, atMost);
    Block block;
    block.bytes.reset(new (std::nothrow) char[size]);
    if (block.bytes == nullptr) return nullptr;
    block.size = size;
    block.start = length_;
    try {
      blocks_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    nextBlock_ = std::min(nextBlock_ * 2, maxBlock_);
  }
  Block& last = blocks_.back();
  *room = std::min(last.size - last.used, atMost);
  return last.bytes.get() + last.used;
}

size_t ReaderCache::BlockOf(size_t offset) const {
  // The last block that starts at or before offset.
  auto after = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                [](size_t at, const Block& block) { return at < block.start; });
  // Blocks are ordered by start because each new one starts at length_. An offset before every
  // start maps to block 0.
  return after == blocks_.begin() ? 0 : static_cast<size_t>(after - blocks_.begin()) - 1;
}

void ReaderCache::CopyOut(size_t offset, char* destination, size_t n) const {
  Visit(offset, n, [&](const char* bytes, size_t count) {
    std::memcpy(destination, bytes, count);
    destination += count;
  });
}

}  // namespace workerlink
