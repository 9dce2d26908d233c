// strptrlist: owned string copies in a process-heap array.
#include "baselib/strptrlist.h"

#include <string.h>

#include "baselib/memory.h"
#include "heap_release.h"

struct strptrlist {
  char** items;
  int64_t count;
  int64_t capacity;
};

namespace {

constexpr int64_t kStep = 32;
constexpr int64_t kMaxStrings = INT64_C(1) << 48;

// Room for n strings: the capacity grows by the largest multiple of 32 not
// above n, plus 32. The new slots are not cleared.
bool makeRoom(strptrlist* list, int64_t n) {
  // n is the number of strings wanted, so growth happens once n reaches the capacity. With
  // capacity 32 and count 31, insertAt asks for 32, which is not below 32, so the array grows.
  if (n < list->capacity) return true;
  // Worked example: capacity 32 and n 32 give 32 + 32 - 0 + 32 = 96 slots. A request past
  // kMaxStrings fails without reallocating.
  int64_t capacity = list->capacity + n - n % kStep + kStep;
  if (capacity > kMaxStrings) return false;
  void* grown = KvoMemRealloc(list->items, static_cast<size_t>(capacity) * sizeof(char*));
  if (grown == nullptr) return false;
  list->items = static_cast<char**>(grown);
  list->capacity = capacity;
  return true;
}

char* copyBytes(const char* data, int64_t n) {
  char* copy = static_cast<char*>(KvoMemAlloc(static_cast<size_t>(n) + 1));
  if (copy != nullptr && n > 0) memcpy(copy, data, static_cast<size_t>(n));
  return copy;
}

int insertAt(strptrlist* list, int64_t pos, char* copy) {
  // The copy is released on every failure, so the caller never keeps ownership of it. A null copy
  // means the allocation failed.
  if (copy == nullptr || !makeRoom(list, list->count + 1)) {
    baselib::releaseOwnBlock(copy);
    return -1;
  }
  // Moves the count - pos pointers at and after pos up by one slot. Appending at pos == count
  // moves none.
  memmove(list->items + pos + 1, list->items + pos, static_cast<size_t>(list->count - pos) * sizeof(char*));
  list->items[pos] = copy;
  ++list->count;
  return 0;
}

// First index whose string is not below text (unsigned byte order).
int64_t lowerBound(const strptrlist* list, const char* text) {
  int64_t lo = 0;
  int64_t hi = list->count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    // Binary search in strcmp order. It needs the items to be already sorted, which holds only
    // while every string has been added through strptrlist_add_sorted.
    if (strcmp(list->items[mid], text) < 0) lo = mid + 1;
    else hi = mid;
  }
  // The result lies in 0..count. Among equal strings it is the first one, so add_sorted puts a
  // duplicate before its equals.
  return lo;
}

}  // namespace

strptrlist* strptrlist_new(void) {
  auto* list = static_cast<strptrlist*>(KvoMemAlloc(sizeof(strptrlist)));
  if (list == nullptr) return nullptr;
  list->items = static_cast<char**>(KvoMemAlloc(kStep * sizeof(char*)));
  if (list->items == nullptr) {
    baselib::releaseOwnBlock(list);
    return nullptr;
  }
  list->capacity = kStep;
  return list;
}

void strptrlist_delete(strptrlist* list) {
  if (list == nullptr) return;
  // Frees each owned copy, then the pointer array, then the record itself.
  for (int64_t i = 0; i < list->count; ++i) baselib::releaseOwnBlock(list->items[i]);
  baselib::releaseOwnBlock(list->items);
  baselib::releaseOwnBlock(list);
}

int strptrlist_add(strptrlist* list, const char* text) {
  if (list == nullptr || text == nullptr) return -1;
  return insertAt(list, list->count, KvoStrDup(text));
}

int strptrlist_ladd(strptrlist* list, const char* data, int64_t n) {
  if (list == nullptr || n < 0 || (data == nullptr && n > 0)) return -1;
  return insertAt(list, list->count, copyBytes(data, n));
}

const char* strptrlist_get(const strptrlist* list, int64_t i) {
  if (list == nullptr || i < 0 || i >= list->count) return nullptr;
  // The pointer stays owned by the list and goes away when the entry is removed or the list is
  // deleted.
  return list->items[i];
}

int strptrlist_add_sorted(strptrlist* list, const char* text) {
  if (list == nullptr || text == nullptr) return -1;
  return insertAt(list, lowerBound(list, text), KvoStrDup(text));
}

int64_t strptrlist_find_sorted(const strptrlist* list, const char* text) {
  if (list == nullptr || text == nullptr || list->count == 0) return -1;
  int64_t at = lowerBound(list, text);
  // Gives the index of the first equal entry, or -1 when the string at the bound differs or the
  // bound is past the end.
  return at < list->count && strcmp(list->items[at], text) == 0 ? at : -1;
}

int strptrlist_remove_at(strptrlist* list, int64_t i) {
  if (list == nullptr || i < 0 || i >= list->count) return -1;
  baselib::releaseOwnBlock(list->items[i]);
  // Later entries move down one slot, so every index above i drops by one.
  memmove(list->items + i, list->items + i + 1, static_cast<size_t>(list->count - i - 1) * sizeof(char*));
  --list->count;
  return 0;
}
