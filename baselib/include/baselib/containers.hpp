// The container classes: the pointer list KvoPtrList, the stacks CIntStack and
// CPtrStack, and the string hash map KvoStringMap. None of them locks; an
// instance is used by one thread at a time. Copies are not allowed: the
// arrays belong to exactly one object.
#ifndef BASELIB_CONTAINERS_HPP
#define BASELIB_CONTAINERS_HPP

#include <stdint.h>

#include "baselib/export.h"
#include "baselib/stringbuffer.hpp"

// Pointers in an array with a count; the pointed-to data is not owned.
class ORVOQEL_EXPORT KvoPtrList {
public:
  KvoPtrList();
  ~KvoPtrList();
  KvoPtrList(const KvoPtrList&) = delete;
  KvoPtrList& operator=(const KvoPtrList&) = delete;

  int size() const { return count_; }
  // false when the array cannot grow (p is then not stored).
  bool append(void* p);
  // pos from 0 to size(); false for another pos or when the array cannot grow.
  bool insert(int pos, void* p);
  void remove(int i);
  void* get(int i) const;

private:
  int32_t capacity_;
  int32_t count_;
  void** items_;
};

class ORVOQEL_EXPORT CIntStack {
public:
  CIntStack();
  ~CIntStack();
  CIntStack(const CIntStack&) = delete;
  CIntStack& operator=(const CIntStack&) = delete;

  int size() const { return count_; }
  // false when the array cannot grow (v is then not pushed).
  bool push(int v);
  int pop();
  int top() const;
  int peek(int i) const;

private:
  int32_t capacity_;
  int32_t count_;
  int32_t* items_;
};

class ORVOQEL_EXPORT CPtrStack {
public:
  CPtrStack();
  ~CPtrStack();
  CPtrStack(const CPtrStack&) = delete;
  CPtrStack& operator=(const CPtrStack&) = delete;

  int size() const { return count_; }
  bool push(void* v);
  void* pop();
  void* top() const;
  void* peek(int i) const;

private:
  int32_t capacity_;
  int32_t count_;
  void** items_;
};

// Who releases a value of KvoStringMap.
enum EKvoAllocMode {
  KVO_ALLOC_NONE = 0,     // nobody: the map does not own its values
  KVO_ALLOC_HEAP = 1,     // the process heap (as KvoMemFree)
  KVO_ALLOC_RUNTIME = 2,  // the runtime allocator (malloc, released with free)
};

// Texts mapped to pointers by a 24-bit hash. Keys compare byte for byte and
// are not unique: inserting a key again adds an item, lookups find the first.
class ORVOQEL_EXPORT KvoStringMap {
public:
  class ORVOQEL_EXPORT MapItem {
  public:
    MapItem(const char* key, int keyLength, void* value, EKvoAllocMode mode);
    virtual ~MapItem();
    MapItem(const MapItem&) = delete;
    MapItem& operator=(const MapItem&) = delete;

    CStringBuffer key;
    void* value;
    EKvoAllocMode mode;
  };

  class ORVOQEL_EXPORT Bucket {
  public:
    explicit Bucket(EKvoAllocMode mode);
    virtual ~Bucket();
    Bucket(const Bucket&) = delete;
    Bucket& operator=(const Bucket&) = delete;

    // false when the array cannot grow (the item is then not stored).
    bool append(MapItem* item);
    // Removes and deletes the first slot holding item.
    void remove(MapItem* item);
    MapItem* find(const char* key) const;
    MapItem* find(const CStringBuffer& key) const;

    int32_t capacity;
    int32_t count;
    MapItem** items;
    EKvoAllocMode mode;
  };

  explicit KvoStringMap(EKvoAllocMode mode = KVO_ALLOC_NONE);
  KvoStringMap(int n, EKvoAllocMode mode);
  virtual ~KvoStringMap();
  KvoStringMap(const KvoStringMap&) = delete;
  KvoStringMap& operator=(const KvoStringMap&) = delete;

  // false when memory for the item runs out (the value is then not stored).
  bool insert(const char* key, void* value);
  bool insert(const CStringBuffer& key, void* value);
  void* get(const char* key) const;
  void* get(const CStringBuffer& key) const;
  void* operator[](const char* key) const { return get(key); }
  void* operator[](const CStringBuffer& key) const { return get(key); }
  bool exists(const char* key) const;
  bool exists(const CStringBuffer& key) const;
  void remove(const char* key);
  void remove(const CStringBuffer& key);
  int count() const;
  int size() const { return size_; }
  void clear(bool reinit);
  void resize(int n);
  // Every item, bucket by bucket in table order; the caller deletes the list.
  KvoPtrList* allocList() const;

  // Only the first kMaxHashedKey bytes of a key take part in its hash.
  static constexpr int kMaxHashedKey = 271;

protected:
  bool init(int n);
  static int hash(const char* key, int len);

private:
  __attribute__((visibility("hidden"))) bool insertBytes(const char* key, int len, void* value);
  __attribute__((visibility("hidden"))) Bucket* bucketFor(const char* key, int len) const;
  __attribute__((visibility("hidden"))) void removeBytes(const char* key, int len);

  Bucket** table_;
  int32_t size_;
  int32_t collisions_;
  int32_t resizing_;
  EKvoAllocMode mode_;
};

#endif
