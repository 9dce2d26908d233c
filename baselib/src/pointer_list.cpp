// KvoPtrList: pointers in a runtime-allocated array with a count.
#include <stdlib.h>
#include <string.h>

#include <climits>

#include "baselib/containers.hpp"

// A new list allocates nothing; get checks items_ for null for that reason.
KvoPtrList::KvoPtrList() : capacity_(0), count_(0), items_(nullptr) {}

KvoPtrList::~KvoPtrList() {
  free(items_);
}

namespace {

// Refuses any size whose byte count would exceed INT_MAX; when realloc fails, the old array and
// capacity are kept.
bool growTo(void**& items, int32_t& capacity, int64_t want) {
  if (want > INT_MAX / static_cast<int64_t>(sizeof(void*))) return false;
  void** grown = static_cast<void**>(realloc(items, static_cast<size_t>(want) * sizeof(void*)));
  if (grown == nullptr) return false;
  items = grown;
  capacity = static_cast<int32_t>(want);
  return true;
}

}  // namespace

bool KvoPtrList::append(void* p) {
  // A full list grows to count + 11 slots, e.g. 0 to 11, then 11 to 22.
  if (count_ >= capacity_ && !growTo(items_, capacity_, static_cast<int64_t>(count_) + 1 + 10)) return false;
  items_[count_++] = p;
  return true;
}

bool KvoPtrList::insert(int pos, void* p) {
  if (pos < 0 || pos > count_) return false;
  // Since pos never exceeds count_ here, want is count_ + 10. Inserting at pos == count_ moves
  // nothing and acts as an append.
  int64_t want = static_cast<int64_t>(pos > count_ ? pos : count_) + 10;
  if (capacity_ < want && !growTo(items_, capacity_, want)) return false;
  memmove(items_ + pos + 1, items_ + pos, static_cast<size_t>(count_ - pos) * sizeof(void*));
  items_[pos] = p;
  ++count_;
  return true;
}

void KvoPtrList::remove(int i) {
  if (i < 0 || i >= count_) return;
  // The tail moves down one slot and the vacated last slot is cleared; an out-of-range index is
  // ignored.
  memmove(items_ + i, items_ + i + 1, static_cast<size_t>(count_ - i - 1) * sizeof(void*));
  --count_;
  items_[count_] = nullptr;
}

void* KvoPtrList::get(int i) const {
  // An out-of-range index returns null, which cannot be told apart from a stored null.
  if (items_ == nullptr || i < 0 || i >= count_) return nullptr;
  return items_[i];
}
