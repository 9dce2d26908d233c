// CIntStack and CPtrStack: arrays that grow by one element per push and are
// released when the stack becomes empty.
#include <stdlib.h>

#include <climits>

#include "baselib/containers.hpp"

namespace {

// Grows the array by exactly one element when it is full, so n pushes can cost n reallocations. It
// fails and leaves the stack unchanged when realloc fails or capacity has reached INT_MAX /
// sizeof(T).
template <typename T>
bool pushValue(T*& items, int32_t& capacity, int32_t& count, T v) {
  if (count >= capacity) {
    if (capacity >= INT_MAX / static_cast<int32_t>(sizeof(T))) return false;
    T* grown = static_cast<T*>(realloc(items, (static_cast<size_t>(capacity) + 1) * sizeof(T)));
    if (grown == nullptr) return false;
    items = grown;
    ++capacity;
  }
  items[count++] = v;
  return true;
}

// An empty stack pops T{} (0 or null), which looks the same as a stored zero; the last pop frees
// the array and resets capacity to 0.
template <typename T>
T popValue(T*& items, int32_t& capacity, int32_t& count) {
  if (count <= 0 || items == nullptr) return T{};
  T v = items[--count];
  if (count == 0) {
    free(items);
    items = nullptr;
    capacity = 0;
  }
  return v;
}

// An index out of range, or an empty stack, gives T{}; top passes count - 1, which is -1 on an
// empty stack.
template <typename T>
T valueAt(const T* items, int32_t count, int i) {
  if (items == nullptr || i < 0 || i >= count) return T{};
  return items[i];
}

}  // namespace

CIntStack::CIntStack() : capacity_(0), count_(0), items_(nullptr) {}

// free of a null array, on a stack never pushed to or already emptied, does nothing.
CIntStack::~CIntStack() {
  free(items_);
}

// The int is stored as int32_t.
bool CIntStack::push(int v) {
  return pushValue<int32_t>(items_, capacity_, count_, v);
}

int CIntStack::pop() {
  return popValue(items_, capacity_, count_);
}

int CIntStack::top() const {
  return valueAt(items_, count_, count_ - 1);
}

int CIntStack::peek(int i) const {
  return valueAt(items_, count_, i);
}

CPtrStack::CPtrStack() : capacity_(0), count_(0), items_(nullptr) {}

CPtrStack::~CPtrStack() {
  free(items_);
}

bool CPtrStack::push(void* v) {
  return pushValue(items_, capacity_, count_, v);
}

void* CPtrStack::pop() {
  return popValue(items_, capacity_, count_);
}

void* CPtrStack::top() const {
  return valueAt(items_, count_, count_ - 1);
}

void* CPtrStack::peek(int i) const {
  return valueAt(items_, count_, i);
}
