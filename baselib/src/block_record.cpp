#include "block_record.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace baselib {
namespace {

// One bit per 16-byte granule of the address space, in leaves of 16 MB of
// addresses (128 KB of bits) found through two levels of tables; tables and
// leaves are mapped on first use and kept for the process's life. Heap
// blocks are 16-byte aligned and never share a granule, so a block's bit is
// its own. Setting and clearing bits takes no lock.
constexpr unsigned kGranuleBits = 4;
constexpr unsigned kLeafBits = 24;
constexpr unsigned kMiddleBits = 11;
constexpr unsigned kTopBits = 12;
constexpr unsigned kAddressBits = kLeafBits + kMiddleBits + kTopBits;  // 47: the user address space

constexpr size_t kLeafWords = (size_t{1} << (kLeafBits - kGranuleBits)) / 64;
constexpr size_t kMiddleSlots = size_t{1} << kMiddleBits;

using Leaf = std::atomic<uint64_t>;
using Middle = std::atomic<Leaf*>;

std::atomic<Middle*> top[size_t{1} << kTopBits];

template <typename T>
T* mapZeroed(size_t count) {
  void* p =
      mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<T*>(p);
}

// Maps the slot's missing table; null when no memory is left.
template <typename T>
[[gnu::noinline]] T* createTable(std::atomic<T*>& slot, size_t count) {
  T* fresh = mapZeroed<T>(count);
  if (fresh == nullptr) return nullptr;
  T* table = nullptr;
  if (slot.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) return fresh;
  munmap(fresh, count * sizeof(T));  // another thread was first
  return table;
}

// The slot's table; mapped when create is set and it is missing.
template <typename T>
inline T* tableAt(std::atomic<T*>& slot, size_t count, bool create) {
  T* table = slot.load(std::memory_order_acquire);
  if (table != nullptr || !create) return table;
  return createTable(slot, count);
}

// The word and bit of a block; null word for addresses without a record.
inline Leaf* wordOf(uintptr_t p, uint64_t& mask, bool create) {
  if ((p & ((uintptr_t{1} << kGranuleBits) - 1)) != 0 || (p >> kAddressBits) != 0) return nullptr;
  Middle* middle = tableAt(top[p >> (kLeafBits + kMiddleBits)], kMiddleSlots, create);
  if (middle == nullptr) return nullptr;
  Leaf* leaf = tableAt(middle[(p >> kLeafBits) & (kMiddleSlots - 1)], kLeafWords, create);
  if (leaf == nullptr) return nullptr;
  const size_t granule = (p & ((uintptr_t{1} << kLeafBits) - 1)) >> kGranuleBits;
  mask = uint64_t{1} << (granule & 63);
  return &leaf[granule >> 6];
}

}  // namespace

void noteBlock(void* block) {
  uint64_t mask = 0;
  if (Leaf* word = wordOf(reinterpret_cast<uintptr_t>(block), mask, true))
    word->fetch_or(mask, std::memory_order_relaxed);
}

bool forgetBlock(void* block) {
  uint64_t mask = 0;
  Leaf* word = wordOf(reinterpret_cast<uintptr_t>(block), mask, false);
  if (word == nullptr || (word->load(std::memory_order_relaxed) & mask) == 0) return false;
  return (word->fetch_and(~mask, std::memory_order_relaxed) & mask) != 0;
}

bool isLiveBlock(const void* block) {
  uint64_t mask = 0;
  Leaf* word = wordOf(reinterpret_cast<uintptr_t>(block), mask, false);
  return word != nullptr && (word->load(std::memory_order_relaxed) & mask) != 0;
}

}  // namespace baselib
