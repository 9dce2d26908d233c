// A process-wide table of plug-in entries (pointers the table does not free),
// looked up by a name without regard to case. Unlocked, as its owners serve
// one call at a time.
#ifndef PLUGINCORE_ENTRY_TABLE_H
#define PLUGINCORE_ENTRY_TABLE_H

#include <string.h>

#include "baselib/memory.h"
#include "baselib/strings.h"

namespace plugincore {

template <typename Entry, int kGrowBy = 16>
class EntryTable {
public:
  // Inserts entry before position (count() appends); false when out of memory.
  bool insert(int position, Entry* entry) {
    if (count_ == capacity_ && !grow()) return false;
    if (position < 0 || position > count_) position = count_;
    memmove(table_ + position + 1, table_ + position, sizeof(Entry*) * static_cast<size_t>(count_ - position));
    table_[position] = entry;
    ++count_;
    return true;
  }
  bool append(Entry* entry) { return insert(count_, entry); }

  // The first entry whose name (the member given) matches without regard to case.
  Entry* find(char* Entry::*nameField, const char* name) const {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < count_; ++i) {
      if (KvoStrNoCaseEquals(table_[i]->*nameField, name)) return table_[i];
    }
    return nullptr;
  }

  int count() const { return count_; }
  Entry* at(int index) const { return index >= 0 && index < count_ ? table_[index] : nullptr; }

  // Takes the last entry out (null when empty); the caller frees it.
  Entry* popLast() {
    if (count_ == 0) return nullptr;
    Entry* entry = table_[--count_];
    table_[count_] = nullptr;
    return entry;
  }
  // Releases the table's own array once it is empty.
  void release() {
    KvoMemFree(table_);
    table_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

private:
  bool grow() {
    auto* grown =
        static_cast<Entry**>(KvoMemRealloc(table_, sizeof(Entry*) * static_cast<size_t>(capacity_ + kGrowBy)));
    if (grown == nullptr) return false;
    memset(grown + capacity_, 0, sizeof(Entry*) * kGrowBy);
    table_ = grown;
    capacity_ += kGrowBy;
    return true;
  }

  Entry** table_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace plugincore

#endif
