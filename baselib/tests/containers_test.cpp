/*
 * Unit tests for the base containers: a growable pointer list, int and pointer stacks, a
 * string-keyed hash map that keeps duplicate keys and grows when collisions pile up, and the C
 * sorted string list. Several checks copy an object's raw bytes into a local struct to read
 * capacity, item pointer or collision count, which have no accessor. Those checks hold only while
 * the classes keep the field order and widths mirrored here. Each test builds its own containers,
 * so the tests do not depend on one another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "baselib/containers.hpp"
#include "baselib/memory.h"
#include "baselib/strptrlist.h"

namespace {

// The field order of the array classes is part of their interface.
struct ArrayFields {
  int32_t capacity;
  int32_t count;
  void* items;
};
// Equal sizes catch an added or dropped field but not a reordering; swapped fields would make
// fieldsOf report count as capacity.
static_assert(sizeof(KvoPtrList) == sizeof(ArrayFields));
static_assert(sizeof(CIntStack) == sizeof(ArrayFields));

template <typename T>
ArrayFields fieldsOf(const T& object) {
  ArrayFields f;
  memcpy(&f, static_cast<const void*>(&object), sizeof f);
  return f;
}

// Opens the protected hash and the collision counter for the tests.
class OpenMap : public KvoStringMap {
public:
  using KvoStringMap::hash;
  using KvoStringMap::KvoStringMap;
  // Reads the fourth word after a vtable pointer, the table pointer and the bucket count, so
  // KvoStringMap must have virtual members and keep this layout.
  int collisions() const {
    struct Fields {
      void* vtable;
      void* table;
      int32_t size;
      int32_t collisions;
    } f;
    memcpy(&f, static_cast<const void*>(this), sizeof f);
    return f.collisions;
  }
};

// Turns small integers into distinct pointer values that the tests compare but never dereference.
void* tag(intptr_t v) {
  return reinterpret_cast<void*>(v);
}

}  // namespace

TEST(PtrList, GrowsAndKeepsOrder) {
  KvoPtrList list;
  EXPECT_EQ(list.get(0), nullptr);
  ASSERT_TRUE(list.append(tag(1)));
  // The first append on an empty list allocates 11 slots; the 12th append doubles that to 22.
  EXPECT_EQ(fieldsOf(list).capacity, 11);
  for (int i = 2; i <= 12; ++i) list.append(tag(i));
  EXPECT_EQ(fieldsOf(list).capacity, 22);
  EXPECT_EQ(list.size(), 12);

  EXPECT_TRUE(list.insert(0, tag(100)));
  EXPECT_TRUE(list.insert(list.size(), tag(200)));
  // Valid positions run from 0 to size inclusive; -1 and size+1 are refused and leave the list
  // unchanged.
  EXPECT_FALSE(list.insert(-1, tag(300)));
  EXPECT_FALSE(list.insert(list.size() + 1, tag(300)));
  EXPECT_EQ(list.get(0), tag(100));
  EXPECT_EQ(list.get(1), tag(1));
  EXPECT_EQ(list.get(list.size() - 1), tag(200));

  list.remove(0);
  list.remove(99);
  list.remove(-1);
  // Twelve appends plus two inserts make 14; remove(0) drops one, and the out-of-range removes of
  // 99 and -1 change nothing, leaving 13.
  EXPECT_EQ(list.size(), 13);
  EXPECT_EQ(list.get(0), tag(1));
  EXPECT_EQ(list.get(13), nullptr);
  EXPECT_EQ(list.get(-1), nullptr);
}

TEST(PtrList, InsertIntoEmptyList) {
  KvoPtrList list;
  ASSERT_TRUE(list.insert(0, tag(7)));
  // Insert into an empty list allocates 10 slots, unlike the 11 of a first append.
  EXPECT_EQ(fieldsOf(list).capacity, 10);
  EXPECT_EQ(list.get(0), tag(7));
}

TEST(Stacks, PushPopAndRelease) {
  CIntStack ints;
  // An empty stack answers 0 from pop and top instead of failing.
  EXPECT_EQ(ints.pop(), 0);
  EXPECT_EQ(ints.top(), 0);
  ints.push(5);
  EXPECT_EQ(fieldsOf(ints).capacity, 1);
  EXPECT_EQ(ints.pop(), 5);
  // Popping the last item frees the buffer: capacity returns to 0 and the item pointer to null.
  EXPECT_EQ(fieldsOf(ints).capacity, 0);
  EXPECT_EQ(fieldsOf(ints).items, nullptr);
  EXPECT_EQ(ints.pop(), 0);

  for (int i = 1; i <= 5; ++i) ints.push(i * 10);
  // Capacity grows one slot per push, so five pushes give exactly 5.
  EXPECT_EQ(fieldsOf(ints).capacity, 5);
  EXPECT_EQ(ints.size(), 5);
  EXPECT_EQ(ints.top(), 50);
  // peek indexes from the bottom: 0 is the first value pushed, and out-of-range indexes give 0.
  EXPECT_EQ(ints.peek(0), 10);
  EXPECT_EQ(ints.peek(5), 0);
  EXPECT_EQ(ints.peek(-1), 0);
  EXPECT_EQ(ints.pop(), 50);
  EXPECT_EQ(ints.size(), 4);

  CPtrStack ptrs;
  EXPECT_EQ(ptrs.pop(), nullptr);
  ptrs.push(tag(1));
  ptrs.push(tag(2));
  EXPECT_EQ(ptrs.top(), tag(2));
  EXPECT_EQ(ptrs.peek(0), tag(1));
  EXPECT_EQ(ptrs.pop(), tag(2));
  EXPECT_EQ(ptrs.pop(), tag(1));
  EXPECT_EQ(ptrs.pop(), nullptr);
}

TEST(StringMap, HashValues) {
  EXPECT_EQ(OpenMap::hash("", -1), 0x581369);
  // A null key hashes like the empty string; a length of -1 means the key runs to its NUL.
  EXPECT_EQ(OpenMap::hash(nullptr, -1), 0x581369);
  EXPECT_EQ(OpenMap::hash("abc", -1), 0xE93C0D);
  // An explicit length of 3 hashes only "abc", ignoring the rest.
  EXPECT_EQ(OpenMap::hash("abcXYZ", 3), 0xE93C0D);
  // Only the first 271 bytes count; longer keys must not overrun anything.
  std::string longKey(1000, 'k');
  EXPECT_EQ(OpenMap::hash(longKey.c_str(), 1000), OpenMap::hash(longKey.c_str(), 271));
  for (int len = 0; len < 300; ++len) {
    int h = OpenMap::hash(longKey.c_str(), len);
    // Every hash fits in 24 bits and is never negative, so hash % size is always a valid bucket.
    ASSERT_GE(h, 0);
    ASSERT_LE(h, 0xFFFFFF);
  }
  CStringBuffer key("abc");
  EXPECT_EQ(OpenMap::hash(key, key.length()), OpenMap::hash("abc", -1));
}

TEST(StringMap, LookupsWithDuplicateKeys) {
  OpenMap map;
  // The default map and a request for 10 both get 32 buckets; a request above 32, such as 100, is
  // kept.
  EXPECT_EQ(map.size(), 32);
  OpenMap sized(10, KVO_ALLOC_NONE);
  EXPECT_EQ(sized.size(), 32);
  OpenMap big(100, KVO_ALLOC_NONE);
  EXPECT_EQ(big.size(), 100);

  map.insert("key", tag(1));
  map.insert("key", tag(2));
  // Both entries for "key" are stored: get and operator[] return the first inserted, remove drops
  // that one and exposes the second.
  EXPECT_EQ(map.get("key"), tag(1));
  EXPECT_EQ(map["key"], tag(1));
  EXPECT_EQ(map.count(), 2);
  map.remove("key");
  EXPECT_EQ(map.get("key"), tag(2));
  map.remove("key");
  EXPECT_FALSE(map.exists("key"));
  EXPECT_EQ(map.count(), 0);
  // Removing a key that is absent is a no-op.
  map.remove("missing");

  // Keys are case-sensitive, and a CStringBuffer key may hold NUL bytes.
  CStringBuffer nulKey;
  // The explicit length 5 keeps the embedded NUL, so this key differs from "ab" even though both
  // start with the same bytes.
  nulKey.set("ab\0cd", 5);
  map.insert(nulKey, tag(3));
  map.insert("ab", tag(4));
  map.insert("AB", tag(5));
  EXPECT_EQ(map.get(nulKey), tag(3));
  EXPECT_EQ(map.get("ab"), tag(4));
  EXPECT_EQ(map[CStringBuffer("AB")], tag(5));
  EXPECT_TRUE(map.exists(CStringBuffer("ab")));
  EXPECT_FALSE(map.exists("Ab"));
  map.remove(nulKey);
  EXPECT_FALSE(map.exists(nulKey));
  // Removing the NUL key leaves "ab" in place, which shows the key length takes part in matching.
  EXPECT_EQ(map.get("ab"), tag(4));
}

TEST(StringMap, GrowsWhenCollisionsPileUp) {
  OpenMap map;
  std::set<int> usedBuckets;
  int expectedCollisions = 0;
  // Keys that land in buckets already in use, until 8 collisions are counted.
  int i = 0;
  for (; expectedCollisions < 8; ++i) {
    std::string key = "k" + std::to_string(i);
    // Predicts collisions with the public hash: a key whose bucket mod 32 has been seen before
    // counts as one collision.
    if (!usedBuckets.insert(OpenMap::hash(key.c_str(), -1) % 32).second) ++expectedCollisions;
    map.insert(key.c_str(), tag(i + 1));
  }
  EXPECT_EQ(map.collisions(), 8);
  EXPECT_EQ(map.size(), 32);
  map.insert("next", tag(-1));  // rebuilt with max(16, 32) buckets first
  // The rebuild triggered by 8 collisions keeps the table at 32 buckets.
  EXPECT_EQ(map.size(), 32);

  for (int j = 0; j < 400; ++j) map.insert(("more" + std::to_string(j)).c_str(), tag(j + 1000));
  EXPECT_GT(map.size(), 32);
  // The i "k" keys, "next" and the 400 "more" keys are all still stored after growth.
  EXPECT_EQ(map.count(), i + 1 + 400);
  for (int k = 0; k < i; ++k) ASSERT_EQ(map.get(("k" + std::to_string(k)).c_str()), tag(k + 1));
  for (int j = 0; j < 400; ++j) ASSERT_EQ(map.get(("more" + std::to_string(j)).c_str()), tag(j + 1000));

  // allocList: every item, in table order.
  KvoPtrList* items = map.allocList();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), map.count());
  int lastBucket = -1;
  for (int k = 0; k < items->size(); ++k) {
    auto* item = static_cast<KvoStringMap::MapItem*>(items->get(k));
    int bucket = OpenMap::hash(item->key, item->key.length()) % map.size();
    // allocList walks buckets in ascending order, so recomputed bucket indexes never decrease; the
    // current size is used because the table has grown.
    ASSERT_GE(bucket, lastBucket);
    lastBucket = bucket;
  }
  // The caller owns the list returned by allocList.
  delete items;
}

TEST(StringMap, OwnedValuesAreReleased) {
  // Leaks show under the sanitizers; a wrongly freed stack value crashes.
  {
    KvoStringMap heap(KVO_ALLOC_HEAP);
    // A KVO_ALLOC_HEAP map is handed KvoStrDup values and releases them on remove and when
    // destroyed.
    for (int i = 0; i < 100; ++i) heap.insert(("h" + std::to_string(i)).c_str(), KvoStrDup("value"));
    heap.remove("h5");
    EXPECT_EQ(heap.count(), 99);
  }
  {
    KvoStringMap runtime(40, KVO_ALLOC_RUNTIME);
    // KVO_ALLOC_RUNTIME values come from malloc and strdup.
    runtime.insert("a", malloc(16));
    runtime.insert("b", strdup("b"));
    runtime.remove("a");
  }
  {
    int local = 0;
    KvoStringMap none;
    // The same stack address is stored 100 times; a KVO_ALLOC_NONE map must free none of them.
    for (int i = 0; i < 100; ++i) none.insert(("n" + std::to_string(i)).c_str(), &local);
    none.remove("n1");
  }
}

TEST(StringMap, ClearWithAndWithoutTable) {
  KvoStringMap map(KVO_ALLOC_HEAP);
  map.insert("a", KvoStrDup("1"));
  map.clear(true);
  // clear(true) empties the map but keeps a 32-bucket table.
  EXPECT_EQ(map.size(), 32);
  EXPECT_EQ(map.count(), 0);
  map.insert("b", KvoStrDup("2"));
  EXPECT_STREQ(static_cast<const char*>(map.get("b")), "2");

  map.clear(false);
  // clear(false) drops the table itself: size becomes 0, and lookups and remove must cope with no
  // buckets.
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.get("b"), nullptr);
  EXPECT_FALSE(map.exists("b"));
  map.remove("b");
  EXPECT_EQ(map.count(), 0);
  // A map without a table takes one again instead of failing.
  map.insert("c", KvoStrDup("3"));
  EXPECT_STREQ(static_cast<const char*>(map.get("c")), "3");

  map.resize(10);
  // A resize below the minimum still gives 32 buckets and keeps the entries.
  EXPECT_EQ(map.size(), 32);
  EXPECT_STREQ(static_cast<const char*>(map.get("c")), "3");
}

TEST(StrPtrList, SortedInsertAndFind) {
  strptrlist* list = strptrlist_new();
  ASSERT_NE(list, nullptr);
  // add_sorted returns 0 on success and keeps duplicates, so "a" appears twice.
  for (const char* s : {"b", "a", "c", "a"}) ASSERT_EQ(strptrlist_add_sorted(list, s), 0);
  const char* expected[] = {"a", "a", "b", "c"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(strptrlist_get(list, i), expected[i]);
  EXPECT_EQ(strptrlist_get(list, 4), nullptr);
  EXPECT_EQ(strptrlist_get(list, -1), nullptr);
  // find_sorted returns the index of a match, or -1 when there is none.
  EXPECT_EQ(strptrlist_find_sorted(list, "c"), 3);
  EXPECT_EQ(strptrlist_find_sorted(list, "d"), -1);
  EXPECT_EQ(strptrlist_find_sorted(list, "b"), 2);

  // Bytes compare unsigned: a high byte sorts after ASCII.
  ASSERT_EQ(strptrlist_add_sorted(list, "\xC3\xA9"), 0);
  ASSERT_EQ(strptrlist_add_sorted(list, ""), 0);
  EXPECT_STREQ(strptrlist_get(list, 0), "");
  // Index 5 is last: "" sorts first, then a, a, b, c, and the high bytes.
  EXPECT_STREQ(strptrlist_get(list, 5), "\xC3\xA9");

  EXPECT_EQ(strptrlist_remove_at(list, 0), 0);
  // remove_at returns 0 on success and -1 for an index past the end.
  EXPECT_EQ(strptrlist_remove_at(list, 99), -1);
  EXPECT_STREQ(strptrlist_get(list, 0), "a");
  strptrlist_delete(list);

  strptrlist* empty = strptrlist_new();
  EXPECT_EQ(strptrlist_find_sorted(empty, "a"), -1);
  strptrlist_delete(empty);
}

TEST(StrPtrList, GrowthAndBadArguments) {
  // Mirrors the head of a strptrlist: the item array, then a 64-bit count and a 64-bit capacity.
  struct Fields {
    char** items;
    int64_t count;
    int64_t capacity;
  };
  strptrlist* list = strptrlist_new();
  ASSERT_NE(list, nullptr);
  auto* fields = reinterpret_cast<Fields*>(list);
  EXPECT_EQ(fields->capacity, 32);
  for (int i = 0; i < 31; ++i) ASSERT_EQ(strptrlist_add(list, std::to_string(i).c_str()), 0);
  EXPECT_EQ(fields->capacity, 32);
  ASSERT_EQ(strptrlist_add(list, "31"), 0);
  // Capacity stays 32 through 31 items and becomes 96 as the 32nd is added, so the list grows
  // before its last slot is used.
  EXPECT_EQ(fields->capacity, 96);
  EXPECT_STREQ(strptrlist_get(list, 31), "31");

  ASSERT_EQ(strptrlist_ladd(list, "abcdef", 3), 0);
  // ladd copies only the first n bytes, here "abc".
  EXPECT_STREQ(strptrlist_get(list, 32), "abc");
  // A null string, a negative length or a null list gives -1 (null from get), and deleting a null
  // list does nothing.
  EXPECT_EQ(strptrlist_ladd(list, nullptr, 2), -1);
  EXPECT_EQ(strptrlist_ladd(list, "x", -1), -1);
  EXPECT_EQ(strptrlist_add(list, nullptr), -1);
  EXPECT_EQ(strptrlist_add_sorted(list, nullptr), -1);
  EXPECT_EQ(strptrlist_add(nullptr, "x"), -1);
  EXPECT_EQ(strptrlist_get(nullptr, 0), nullptr);
  EXPECT_EQ(strptrlist_remove_at(nullptr, 0), -1);
  strptrlist_delete(nullptr);
  strptrlist_delete(list);
}
