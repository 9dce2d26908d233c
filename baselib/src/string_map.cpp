// KvoStringMap: a hash table of buckets, each an array of key/value items.
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <cstdint>
#include <new>

#include "baselib/containers.hpp"
#include "baselib/memory.h"
#include "heap_release.h"

namespace {

// The smallest bucket table; smaller requests are raised to it.
constexpr int kMinBuckets = 32;

// Little-endian: bytes 01 02 03 04 read as 0x04030201.
int32_t readWord(const unsigned char* p) {
  uint32_t w = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(w);
}

// Bits 16 to 47 of a signed 64-bit value, read as signed 32 bits.
int32_t middleBits(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v >> 16)));
}

// Lengths are compared first, and then all bytes, so embedded NULs take part in the comparison.
bool sameKey(const CStringBuffer& key, const char* bytes, int len) {
  if (key.length() != len) return false;
  return len == 0 || memcmp(static_cast<const char*>(key), bytes, static_cast<size_t>(len)) == 0;
}

}  // namespace

KvoStringMap::MapItem::MapItem(const char* k, int keyLength, void* v, EKvoAllocMode m)
    : key(keyLength + 1), value(v), mode(m) {
  key.set(k, keyLength);
}

KvoStringMap::MapItem::~MapItem() {
  // The value is released only by the mode it was stored with; other modes leave it to its owner.
  if (mode == KVO_ALLOC_HEAP) KvoMemFree(value);
  else if (mode == KVO_ALLOC_RUNTIME) free(value);
}

KvoStringMap::Bucket::Bucket(EKvoAllocMode m) : capacity(0), count(0), items(nullptr), mode(m) {}

KvoStringMap::Bucket::~Bucket() {
  // Deleting each item releases its value by that item's mode; the pointer array came from
  // realloc, hence free.
  for (int i = 0; i < count; ++i) delete items[i];
  free(items);
}

bool KvoStringMap::Bucket::append(MapItem* item) {
  if (count >= capacity) {
    // Grows by eleven slots at a time, from 0 to 11 and from 11 to 22; arrays past INT_MAX bytes
    // fail.
    int64_t want = static_cast<int64_t>(count) + 1 + 10;
    if (want > INT_MAX / static_cast<int64_t>(sizeof(MapItem*))) return false;
    auto* grown = static_cast<MapItem**>(realloc(items, static_cast<size_t>(want) * sizeof(MapItem*)));
    if (grown == nullptr) return false;
    items = grown;
    capacity = static_cast<int32_t>(want);
  }
  items[count++] = item;
  return true;
}

void KvoStringMap::Bucket::remove(MapItem* item) {
  for (int i = 0; i < count; ++i) {
    if (items[i] != item) continue;
    // Later items shift down to keep their order, and the item is deleted, its value released by
    // its mode. An unknown item changes nothing.
    memmove(items + i, items + i + 1, static_cast<size_t>(count - i - 1) * sizeof(MapItem*));
    --count;
    delete item;
    return;
  }
}

KvoStringMap::MapItem* KvoStringMap::Bucket::find(const char* key) const {
  // A null key looks up the empty key.
  if (key == nullptr) key = "";
  size_t len = strlen(key);
  if (len > INT_MAX) return nullptr;
  for (int i = 0; i < count; ++i) {
    if (sameKey(items[i]->key, key, static_cast<int>(len))) return items[i];
  }
  return nullptr;
}

KvoStringMap::MapItem* KvoStringMap::Bucket::find(const CStringBuffer& key) const {
  const char* bytes = key;
  for (int i = 0; i < count; ++i) {
    if (sameKey(items[i]->key, bytes, key.length())) return items[i];
  }
  return nullptr;
}

// A failed table allocation leaves table_ null, and insertBytes retries with the minimum size.
KvoStringMap::KvoStringMap(EKvoAllocMode mode) : table_(nullptr), size_(0), collisions_(0), resizing_(0), mode_(mode) {
  init(kMinBuckets);
}

KvoStringMap::KvoStringMap(int n, EKvoAllocMode mode)
    : table_(nullptr), size_(0), collisions_(0), resizing_(0), mode_(mode) {
  init(n);
}

KvoStringMap::~KvoStringMap() {
  clear(false);
}

bool KvoStringMap::init(int n) {
  // The counters are reset even if the allocation then fails; on failure table_ and size_ keep
  // their old values.
  if (n < kMinBuckets) n = kMinBuckets;
  auto* table = static_cast<Bucket**>(KvoMemAlloc(static_cast<size_t>(n) * sizeof(Bucket*)));
  collisions_ = 0;
  resizing_ = 0;
  if (table == nullptr) return false;
  table_ = table;
  size_ = n;
  return true;
}

// The buffer, word and shift layout below fix the hash values that stored
// bucket orders depend on: the empty key gives 0x581369, "abc" 0xE93C0D.
int KvoStringMap::hash(const char* key, int len) {
  if (key == nullptr) {
    key = "";
    len = 0;
  }
  // A negative len measures the key. At most kMaxHashedKey bytes take part, so longer keys that
  // share that prefix hash alike.
  if (len < 0) len = static_cast<int>(strnlen(key, kMaxHashedKey));
  if (len > kMaxHashedKey) len = kMaxHashedKey;

  unsigned char buf[kMaxHashedKey + 1] = {0};
  memset(buf, 0x11, 4);
  // Example: len 6 gives wholeWords 4 and m 1. The loop below then does not run, a is the word at
  // offset 4 and w the word at offset 0.
  const int wholeWords = len - len % 4;
  if (wholeWords > 0) memset(buf + wholeWords, 0x11, 4);
  // The key overwrites the filler from offset 1 onward, so byte 0 and the bytes after the key keep
  // it.
  memcpy(buf + 1, key, static_cast<size_t>(len));
  const int m = wholeWords / 4;

  int32_t a = readWord(buf + 4 * m);
  // Each step keeps bits 16 to 47 of the 64-bit product of a with one of the first m - 1 words.
  for (int i = 0; i <= m - 2; ++i) a = middleBits(static_cast<int64_t>(a) * readWord(buf + 4 * i));
  int32_t w = readWord(buf + 4 * (m >= 1 ? m - 1 : 0));
  int64_t p = static_cast<int64_t>(w) * a;
  // The high and low halves of p, each read as signed 32 bits, are multiplied.
  int64_t q = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32))) *
              static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(p)));
  // The three low bytes of r come back in reverse order, so the result lies in 0..0xFFFFFF and the
  // bucket index is never negative.
  int32_t r = middleBits(q);
  // An arithmetic shift, not a division, for the third byte.
  return (r & 0xFF) * 65536 + (r & 0xFF00) + ((r >> 16) & 0xFF);
}

KvoStringMap::Bucket* KvoStringMap::bucketFor(const char* key, int len) const {
  if (table_ == nullptr || size_ <= 0) return nullptr;
  // Same hash and modulo as insertion, so a key is looked for in the bucket it was put into.
  return table_[hash(key, len) % size_];
}

bool KvoStringMap::insertBytes(const char* key, int len, void* value) {
  if (table_ == nullptr && !init(kMinBuckets)) return false;
  // A resize starts when collisions exceed both size_ / 8 and 7. For 32 buckets with 8 collisions
  // this calls resize(16), which stays at the minimum of 32 but counts collisions again.
  if (collisions_ > size_ / 8 && collisions_ > 7 && resizing_ == 0) resize(collisions_ * 2);

  Bucket*& slot = table_[hash(key, len) % size_];
  bool fresh = slot == nullptr;
  if (fresh) {
    slot = new (std::nothrow) Bucket(mode_);
    if (slot == nullptr) return false;
  }
  // Existing entries with the same key are not looked for: a second insert adds another item, and
  // lookups find the earlier one first.
  auto* item = new (std::nothrow) MapItem(key, len, value, slot->mode);
  // A key copy of the wrong length counts as a failed insert.
  bool stored = item != nullptr && (len == 0 || item->key.length() == len) && slot->append(item);
  if (!stored) {
    if (item != nullptr) item->mode = KVO_ALLOC_NONE;  // the value stays the caller's
    delete item;
    if (fresh) {
      delete slot;
      slot = nullptr;
    }
    return false;
  }
  // A collision is counted each time an item joins a bucket that already existed.
  if (!fresh) ++collisions_;
  return true;
}

bool KvoStringMap::insert(const char* key, void* value) {
  if (key == nullptr) key = "";
  size_t len = strlen(key);
  // Lengths near INT_MAX are refused before the int conversion.
  if (len > INT_MAX - 2) return false;
  return insertBytes(key, static_cast<int>(len), value);
}

bool KvoStringMap::insert(const CStringBuffer& key, void* value) {
  const char* bytes = key;
  return insertBytes(bytes != nullptr ? bytes : "", key.length(), value);
}

void* KvoStringMap::get(const char* key) const {
  // A null result means either no entry or an entry stored with a null value; exists tells them
  // apart.
  Bucket* bucket = bucketFor(key, -1);
  MapItem* item = bucket != nullptr ? bucket->find(key) : nullptr;
  return item != nullptr ? item->value : nullptr;
}

void* KvoStringMap::get(const CStringBuffer& key) const {
  Bucket* bucket = bucketFor(key, key.length());
  MapItem* item = bucket != nullptr ? bucket->find(key) : nullptr;
  return item != nullptr ? item->value : nullptr;
}

bool KvoStringMap::exists(const char* key) const {
  Bucket* bucket = bucketFor(key, -1);
  return bucket != nullptr && bucket->find(key) != nullptr;
}

bool KvoStringMap::exists(const CStringBuffer& key) const {
  Bucket* bucket = bucketFor(key, key.length());
  return bucket != nullptr && bucket->find(key) != nullptr;
}

void KvoStringMap::removeBytes(const char* key, int len) {
  if (table_ == nullptr || size_ <= 0) return;
  Bucket*& slot = table_[hash(key, len) % size_];
  if (slot == nullptr) return;
  // The collision count drops for any bucket that held more than one item, before the key is
  // searched.
  if (slot->count > 1) --collisions_;
  for (int i = 0; i < slot->count; ++i) {
    // Only the first matching item is removed, and its value is released by its mode; an emptied
    // bucket is deleted.
    if (sameKey(slot->items[i]->key, key, len)) {
      slot->remove(slot->items[i]);
      break;
    }
  }
  if (slot->count == 0) {
    delete slot;
    slot = nullptr;
  }
}

void KvoStringMap::remove(const char* key) {
  if (key == nullptr) key = "";
  size_t len = strlen(key);
  // Keys longer than INT_MAX are ignored.
  if (len <= INT_MAX) removeBytes(key, static_cast<int>(len));
}

void KvoStringMap::remove(const CStringBuffer& key) {
  const char* bytes = key;
  removeBytes(bytes != nullptr ? bytes : "", key.length());
}

int KvoStringMap::count() const {
  int64_t total = 0;
  for (int i = 0; table_ != nullptr && i < size_; ++i) {
    if (table_[i] != nullptr) total += table_[i]->count;
  }
  // Totals past INT_MAX are reported as INT_MAX.
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

void KvoStringMap::clear(bool reinit) {
  int oldSize = size_;
  // Deleting the buckets releases each stored value by its item's mode; reinit rebuilds with the
  // old bucket count, at least kMinBuckets.
  for (int i = 0; table_ != nullptr && i < size_; ++i) delete table_[i];
  baselib::releaseOwnBlock(table_);
  table_ = nullptr;
  size_ = 0;
  if (reinit) init(oldSize);
}

// The items move into the new table as they are; each takes the mode of the
// map, and collisions are counted afresh.
void KvoStringMap::resize(int n) {
  if (n < kMinBuckets) n = kMinBuckets;
  // If the new table cannot be allocated, the map keeps its old table.
  auto* table = static_cast<Bucket**>(KvoMemAlloc(static_cast<size_t>(n) * sizeof(Bucket*)));
  if (table == nullptr) return;
  Bucket** oldTable = table_;
  int oldSize = size_;
  table_ = table;
  size_ = n;
  // While this is set, insertBytes does not start another resize.
  resizing_ = 1;
  collisions_ = 0;
  for (int b = 0; oldTable != nullptr && b < oldSize; ++b) {
    Bucket* old = oldTable[b];
    if (old == nullptr) continue;
    old->mode = KVO_ALLOC_NONE;
    int moved = 0;
    for (; moved < old->count; ++moved) {
      MapItem* item = old->items[moved];
      Bucket*& slot = table_[hash(item->key, item->key.length()) % size_];
      bool fresh = slot == nullptr;
      if (fresh) slot = new (std::nothrow) Bucket(mode_);
      if (slot == nullptr) break;
      if (!slot->append(item)) {
        if (fresh) {
          delete slot;
          slot = nullptr;
        }
        break;
      }
      // The moved item takes the new bucket's mode, which is the map's.
      item->mode = slot->mode;
      if (!fresh) ++collisions_;
    }
    // Items that found no place (memory exhausted) go without releasing values.
    for (int i = moved; i < old->count; ++i) old->items[i]->mode = KVO_ALLOC_NONE;
    // Moved items are cut from the old bucket so that deleting it cannot delete them; the rest are
    // deleted with it and leave the map.
    memmove(old->items, old->items + moved, static_cast<size_t>(old->count - moved) * sizeof(MapItem*));
    old->count -= moved;
    delete old;
  }
  baselib::releaseOwnBlock(oldTable);
  resizing_ = 0;
}

KvoPtrList* KvoStringMap::allocList() const {
  auto* list = new (std::nothrow) KvoPtrList();
  if (list == nullptr) return nullptr;
  // The list holds the map's own item pointers, in table order and then bucket order; a failed
  // append discards the list and returns null.
  for (int b = 0; table_ != nullptr && b < size_; ++b) {
    Bucket* bucket = table_[b];
    for (int i = 0; bucket != nullptr && i < bucket->count; ++i) {
      if (!list->append(bucket->items[i])) {
        delete list;
        return nullptr;
      }
    }
  }
  return list;
}
