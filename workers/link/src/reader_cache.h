// The cache of a CachedReader: every byte received, kept in blocks that never
// move. Growing it allocates the next block and copies nothing; the bytes
// are received straight into the free end of the last block.
#ifndef WORKERLINK_READER_CACHE_H
#define WORKERLINK_READER_CACHE_H

#include <cstddef>
#include <memory>
#include <vector>

namespace workerlink {

class ReaderCache {
public:
  // firstBlock: size of the first block; later blocks double up to maxBlock.
  ReaderCache(size_t firstBlock, size_t maxBlock) : nextBlock_(firstBlock), maxBlock_(maxBlock) {}

  size_t Length() const { return length_; }

  // Free room for at most atMost more bytes at the end, a new block when the
  // last one is full; *room gets its size. Null when out of memory.
  char* Room(size_t atMost, size_t* room);
  // n bytes were placed at the room just handed out.
  void Commit(size_t n) { blocks_.back().used += n, length_ += n; }

  // Copies n cached bytes from offset (offset + n must not pass Length()).
  void CopyOut(size_t offset, char* destination, size_t n) const;

  // Calls visit(bytes, count) for each stretch of n cached bytes from offset.
  template <typename F>
  void Visit(size_t offset, size_t n, F&& visit) const {
    size_t index = BlockOf(offset);
    while (n > 0 && index < blocks_.size()) {
      const Block& block = blocks_[index];
      const size_t within = offset - block.start;
      const size_t count = block.used - within < n ? block.used - within : n;
      visit(block.bytes.get() + within, count);
      offset += count;
      n -= count;
      ++index;
    }
  }

private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t used = 0;
    size_t start = 0;  // offset of its first byte in the cache
  };
  size_t BlockOf(size_t offset) const;

  std::vector<Block> blocks_;
  size_t length_ = 0;
  size_t nextBlock_;
  size_t maxBlock_;
};

}  // namespace workerlink

#endif
