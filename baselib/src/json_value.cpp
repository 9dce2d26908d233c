// JSON values: creation, containers, members, copies and deletion.
#include <string.h>

#include <climits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "baselib/json.h"
#include "baselib/memory.h"
#include "heap_release.h"
#include "json_internal.h"

namespace {

// Room of a new container; a full one doubles, so that long arrays are not
// copied over and over.
constexpr int32_t kFirstCapacity = 10;

// Takes a block the size of T from baselib's own allocator; null means the allocation failed, and
// callers check for that before touching any field.
template <typename T>
T* newRecord() {
  return static_cast<T*>(baselib::takeOwnBlock(sizeof(T)));
}

// Only the type is set here; callers fill the union member that the type selects.
TJsonValue* newValue(int32_t type) {
  auto* value = newRecord<TJsonValue>();
  if (value != nullptr) value->type = type;
  return value;
}

// Arrays and objects share one layout and one growth rule.
template <typename Container, typename Item>
Container* newContainer() {
  // When the item array cannot be had, the record is released too, so a container is never
  // returned without its items.
  auto* container = newRecord<Container>();
  if (container == nullptr) return nullptr;
  container->items = static_cast<Item**>(baselib::takeOwnBlock(kFirstCapacity * sizeof(Item*)));
  if (container->items == nullptr) {
    baselib::releaseOwnBlock(container);
    return nullptr;
  }
  container->capacity = kFirstCapacity;
  return container;
}

// Returns 1 when the item is stored and 0 otherwise; on 0 the container is unchanged and the
// caller still owns the item.
template <typename Container, typename Item>
int appendItem(Container* container, Item* item) {
  if (container == nullptr) return 0;
  // Growth starts once the next item would fill the last slot. Example: capacity 10 with 9 items
  // grows to 20 before the tenth is stored, so count stays below capacity after each append.
  if (container->count + 1 >= container->capacity) {
    if (container->capacity == INT_MAX) return 0;
    // Doubling stops at INT_MAX instead of overflowing int32, and a capacity of 0 doubles to 0,
    // which the next line raises to 10.
    int32_t capacity = container->capacity > INT_MAX / 2 ? INT_MAX : container->capacity * 2;
    if (capacity < kFirstCapacity) capacity = kFirstCapacity;
    // items is overwritten only when the resize succeeds.
    void* grown = baselib::resizeOwnBlock(container->items, static_cast<size_t>(capacity) * sizeof(Item*));
    if (grown == nullptr) return 0;
    container->items = static_cast<Item**>(grown);
    container->capacity = capacity;
  }
  container->items[container->count++] = item;
  return 1;
}

bool isQuote(char c) {
  return c == '"' || c == '\'';
}

// The stored form of a string: quotes not already escaped and the control
// characters backspace, tab, line feed and carriage return get a backslash.
char* escapedCopy(const char* text, size_t len) {
  // Two passes: the first counts the bytes that escaping adds, so the second writes into a block
  // of exactly the needed size.
  size_t extra = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    // A quote right after a backslash counts as already escaped and gets no second one;
    // backslashes themselves are never doubled.
    if ((c == '"' && (i == 0 || text[i - 1] != '\\')) || c == '\b' || c == '\t' || c == '\n' || c == '\r') ++extra;
  }
  // Each escaped character takes two bytes. Example: a"b (3 bytes) has extra 1 and becomes a\"b in
  // 4 bytes.
  char* out = static_cast<char*>(KvoMemAlloc(len + extra + 1));
  if (out == nullptr) return nullptr;
  if (extra == 0) {
    memcpy(out, text, len);
    return out;
  }
  size_t o = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    char escape = 0;
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) escape = '"';
    else if (c == '\b') escape = 'b';
    else if (c == '\t') escape = 't';
    else if (c == '\n') escape = 'n';
    else if (c == '\r') escape = 'r';
    if (escape != 0) {
      out[o++] = '\\';
      out[o++] = escape;
    } else {
      out[o++] = c;
    }
  }
  return out;
}

// Declared ahead because deleteTree, above its definition, frees each record through it.
void freeShallow(TJsonValue* value);

// Deletes a tree without recursion, so that deep documents cannot exhaust
// the stack.
// Values still to delete: a few on the stack, more on the heap, so that a
// small document's deletion takes no memory of its own.
class Pending {
public:
  bool empty() const { return held_ == 0 && more_.empty(); }
  // Throws when the heap cannot take the value.
  void push(TJsonValue* value) {
    // The first 64 pushes fill the fixed array. Once the vector holds anything, every push goes
    // there and every pop takes from there first, so both stores together behave as one stack.
    if (more_.empty() && held_ < kLocal) local_[held_++] = value;
    else more_.push_back(value);
  }
  TJsonValue* pop() {
    if (more_.empty()) return local_[--held_];
    TJsonValue* value = more_.back();
    more_.pop_back();
    return value;
  }

private:
  static constexpr size_t kLocal = 64;
  TJsonValue* local_[kLocal];
  size_t held_ = 0;
  // push_back may throw std::bad_alloc; deleteTree catches it for each child.
  std::vector<TJsonValue*> more_;
};

// Each record is taken in turn: its children are pushed, member names and member records are freed
// at once, and only then is freeShallow called. The items array must still be read before
// freeShallow releases it.
void deleteTree(TJsonValue* root) {
  Pending pending;
  TJsonValue* next = root;
  while (next != nullptr || !pending.empty()) {
    TJsonValue* value = next;
    next = nullptr;
    // The loop condition guarantees the stack is not empty here.
    if (value == nullptr) value = pending.pop();
    if (value->type == TJSON_ARRAY && value->u.array != nullptr) {
      TJsonArray* array = value->u.array;
      for (int32_t i = 0; i < array->count; ++i) {
        if (array->items[i] == nullptr) continue;
        try {
          pending.push(array->items[i]);
        } catch (...) {
          // This call runs its own deleteTree with a new stack, so the child is still freed, only
          // nested one level deeper.
          TJsonValue_Delete(array->items[i]);  // out of memory: the slower way
        }
      }
    } else if (value->type == TJSON_OBJECT && value->u.object != nullptr) {
      TJsonObject* object = value->u.object;
      for (int32_t i = 0; i < object->count; ++i) {
        TJsonMember* member = object->items[i];
        if (member == nullptr) continue;
        if (member->value != nullptr) {
          try {
            pending.push(member->value);
          } catch (...) {
            TJsonValue_Delete(member->value);
          }
        }
        baselib::releaseOwnBlock(member->name);
        baselib::releaseOwnBlock(member);
      }
    }
    freeShallow(value);
  }
}

// Frees a value record with its own text or item array, not the items.
void freeShallow(TJsonValue* value) {
  // The caller must already have taken or freed the items, because freeing the array leaves them
  // without an owner.
  if (value->type == TJSON_ARRAY && value->u.array != nullptr) {
    baselib::releaseOwnBlock(value->u.array->items);
    baselib::releaseOwnBlock(value->u.array);
  } else if (value->type == TJSON_OBJECT && value->u.object != nullptr) {
    baselib::releaseOwnBlock(value->u.object->items);
    baselib::releaseOwnBlock(value->u.object);
  } else if (value->type == TJSON_STRING) {
    baselib::releaseOwnBlock(value->u.string);
  }
  baselib::releaseOwnBlock(value);
}

// A copy of the value with empty containers in place of full ones.
TJsonValue* cloneShallow(const TJsonValue* value) {
  // Containers become new empty ones, strings are duplicated and scalars are copied through the
  // union. On any allocation failure the new record is released and null returned.
  TJsonValue* copy = newValue(value->type);
  if (copy == nullptr) return nullptr;
  switch (value->type) {
    case TJSON_ARRAY:
      copy->u.array = newContainer<TJsonArray, TJsonValue>();
      if (copy->u.array == nullptr) break;
      return copy;
    case TJSON_OBJECT:
      copy->u.object = newContainer<TJsonObject, TJsonMember>();
      if (copy->u.object == nullptr) break;
      return copy;
    case TJSON_STRING:
      if (value->u.string == nullptr) return copy;
      copy->u.string = KvoStrDup(value->u.string);
      if (copy->u.string == nullptr) break;
      return copy;
    default:
      copy->u = value->u;
      return copy;
  }
  baselib::releaseOwnBlock(copy);
  return nullptr;
}

// Deep copy without recursion: each container is filled from its source
// after the copy that holds it exists.
TJsonValue* cloneTree(const TJsonValue* source) {
  // An explicit stack of (source, copy) pairs replaces recursion. Each pop fills the copy's empty
  // container with shallow copies of the children, then pushes those children so that their own
  // containers are filled later.
  if (source == nullptr) return nullptr;
  TJsonValue* root = cloneShallow(source);
  if (root == nullptr) return nullptr;
  try {
    std::vector<std::pair<const TJsonValue*, TJsonValue*>> pending;
    pending.emplace_back(source, root);
    while (!pending.empty()) {
      auto [from, to] = pending.back();
      pending.pop_back();
      if (from->type == TJSON_ARRAY && from->u.array != nullptr) {
        for (int32_t i = 0; i < from->u.array->count; ++i) {
          const TJsonValue* item = from->u.array->items[i];
          TJsonValue* copy = item != nullptr ? cloneShallow(item) : nullptr;
          // A null array item is appended as null, so positions match the source.
          if ((item != nullptr && copy == nullptr) || !appendItem(to->u.array, copy)) {
            if (copy != nullptr) freeShallow(copy);
            // Throwing sends every failure, including one inside the vector, to the one handler,
            // where deleteTree frees what is already attached to root.
            throw std::bad_alloc();
          }
          if (copy != nullptr) pending.emplace_back(item, copy);
        }
      } else if (from->type == TJSON_OBJECT && from->u.object != nullptr) {
        for (int32_t i = 0; i < from->u.object->count; ++i) {
          const TJsonMember* member = from->u.object->items[i];
          if (member == nullptr) continue;
          TJsonValue* copy = member->value != nullptr ? cloneShallow(member->value) : nullptr;
          TJsonMember* copied = nullptr;
          // A member whose value is null is copied with a null value; a member whose value failed
          // to copy gets no member record.
          if (member->value == nullptr || copy != nullptr) copied = TJsonMember_New(member->name, copy);
          if (copied == nullptr || !appendItem(to->u.object, copied)) {
            // Freed by hand instead of through TJsonMember_Delete, because the next line frees
            // copy, and going through the member would free it twice.
            if (copied != nullptr) {
              baselib::releaseOwnBlock(copied->name);
              baselib::releaseOwnBlock(copied);
            }
            if (copy != nullptr) freeShallow(copy);
            throw std::bad_alloc();
          }
          if (copy != nullptr) pending.emplace_back(member->value, copy);
        }
      }
    }
  } catch (...) {
    deleteTree(root);
    return nullptr;
  }
  return root;
}

template <typename Container>
TJsonValue* wrapContainer(int32_t type, Container* container) {
  TJsonValue* value = newValue(type);
  if (value == nullptr) return nullptr;
  if constexpr (std::is_same_v<Container, TJsonArray>) value->u.array = container;
  else value->u.object = container;
  return value;
}

// A container is copied as the tree below a value record that holds it.
template <typename Container>
Container* cloneContainer(int32_t type, const Container* container) {
  if (container == nullptr) return nullptr;
  // The holder lives on the stack and cloneTree only reads it, so it is never freed.
  TJsonValue holder{};
  holder.type = type;
  if constexpr (std::is_same_v<Container, TJsonArray>) holder.u.array = const_cast<TJsonArray*>(container);
  else holder.u.object = const_cast<TJsonObject*>(container);
  TJsonValue* copy = cloneTree(&holder);
  if (copy == nullptr) return nullptr;
  Container* result;
  if constexpr (std::is_same_v<Container, TJsonArray>) result = copy->u.array;
  else result = copy->u.object;
  // Only the copy's record is released; its container becomes the result.
  baselib::releaseOwnBlock(copy);
  return result;
}

// A container is deleted as the tree below a value record made for it.
template <typename Container, typename Item>
void deleteContainer(int32_t type, Container* container, void (*deleteItem)(Item*)) {
  if (container == nullptr) return;
  // A heap record lets deleteTree free the whole container. Without one, each item is deleted
  // through deleteItem, and each of those calls still runs without recursion.
  TJsonValue* holder = wrapContainer(type, container);
  if (holder != nullptr) {
    deleteTree(holder);
    return;
  }
  for (int32_t i = 0; i < container->count; ++i) deleteItem(container->items[i]);
  baselib::releaseOwnBlock(container->items);
  baselib::releaseOwnBlock(container);
}

// Linear search giving the index of the first member whose name matches, or -1 when object or name
// is null or nothing matches.
int32_t findMember(const TJsonObject* object, const char* name) {
  if (object == nullptr || name == nullptr) return -1;
  for (int32_t i = 0; i < object->count; ++i) {
    const TJsonMember* member = object->items[i];
    if (member != nullptr && member->name != nullptr && strcmp(member->name, name) == 0) return i;
  }
  return -1;
}

// Deletes the member with its value, then shifts the later pointers down one to keep their order.
// Example: count 5, i 1 moves items 2 to 4, count becomes 4 and items[4] is cleared.
void removeMemberAt(TJsonObject* object, int32_t i) {
  TJsonMember_Delete(object->items[i]);
  memmove(object->items + i, object->items + i + 1, static_cast<size_t>(object->count - i - 1) * sizeof(TJsonMember*));
  --object->count;
  object->items[object->count] = nullptr;
}

}  // namespace

namespace baselib::json {

TJsonValue* newStringValue(const char* text, size_t len) {
  if (text == nullptr) len = 0;
  // Only double quotes are stripped here, and only in pairs: "ab" with len 4 becomes ab with len
  // 2, while a lone " is kept.
  if (len > 1 && text[0] == '"' && text[len - 1] == '"') {
    ++text;
    len -= 2;
  }
  // The copy ends at its first NUL.
  len = len > 0 ? strnlen(text, len) : 0;
  TJsonValue* value = newValue(TJSON_STRING);
  if (value == nullptr) return nullptr;
  value->u.string = escapedCopy(text != nullptr ? text : "", len);
  if (value->u.string == nullptr) {
    baselib::releaseOwnBlock(value);
    return nullptr;
  }
  return value;
}

TJsonMember* newMember(const char* name, size_t len, TJsonValue* value) {
  if (name == nullptr) return nullptr;
  len = strnlen(name, len);
  // Unlike string values, a name loses a matching pair of either quote kind, and it is copied
  // without escaping.
  if (len > 1 && isQuote(name[0]) && name[len - 1] == name[0]) {
    ++name;
    len -= 2;
  }
  auto* member = newRecord<TJsonMember>();
  if (member == nullptr) return nullptr;
  member->name = static_cast<char*>(KvoMemAlloc(len + 1));
  if (member->name == nullptr) {
    baselib::releaseOwnBlock(member);
    return nullptr;
  }
  memcpy(member->name, name, len);
  // The value is adopted, not copied; deleting the member deletes it.
  member->value = value;
  return member;
}

}  // namespace baselib::json

TJsonValue* TJsonValue_NewNull(void) {
  return newValue(TJSON_NULL);
}

TJsonValue* TJsonValue_NewBool(int flag) {
  TJsonValue* value = newValue(TJSON_BOOL);
  // Any nonzero flag is stored as 1, e.g. 5 becomes 1.
  if (value != nullptr) value->u.boolean = flag != 0 ? 1 : 0;
  return value;
}

TJsonValue* TJsonValue_NewInt(int32_t v) {
  return TJsonValue_NewInteger(v);
}

TJsonValue* TJsonValue_NewInteger(int64_t v) {
  TJsonValue* value = newValue(TJSON_INTEGER);
  if (value != nullptr) value->u.integer = v;
  return value;
}

TJsonValue* TJsonValue_NewNumber(double v) {
  TJsonValue* value = newValue(TJSON_NUMBER);
  if (value != nullptr) value->u.number = v;
  return value;
}

TJsonValue* TJsonValue_NewObject(TJsonObject* object) {
  return wrapContainer(TJSON_OBJECT, object);
}

TJsonValue* TJsonValue_NewArray(TJsonArray* array) {
  return wrapContainer(TJSON_ARRAY, array);
}

TJsonValue* TJsonValue_NewStringL(const char* text, int len) {
  // A null text gives an empty string value, not null.
  if (text == nullptr) return baselib::json::newStringValue(nullptr, 0);
  // A negative len means the text is measured up to its NUL: "abc" with -1 gives 3.
  size_t n = len < 0 ? strlen(text) : static_cast<size_t>(len);
  return baselib::json::newStringValue(text, n);
}

TJsonValue* TJsonValue_NewString(const char* text) {
  return TJsonValue_NewStringL(text, -1);
}

// Null in gives null out; an allocation failure also gives null, after the partial copy is freed.
TJsonValue* TJsonValue_Clone(const TJsonValue* value) {
  return cloneTree(value);
}

void TJsonValue_Delete(TJsonValue* value) {
  if (value != nullptr) deleteTree(value);
}

TJsonArray* TJsonArray_New(void) {
  return newContainer<TJsonArray, TJsonValue>();
}

TJsonObject* TJsonObject_New(void) {
  return newContainer<TJsonObject, TJsonMember>();
}

// On 0 the value has not been taken and the caller must still delete it.
int TJsonArray_Append(TJsonArray* array, TJsonValue* value) {
  return appendItem(array, value);
}

int TJsonObject_Append(TJsonObject* object, TJsonMember* member) {
  return appendItem(object, member);
}

void TJsonArray_Delete(TJsonArray* array) {
  // Deletes every value the array holds along with the array.
  deleteContainer(TJSON_ARRAY, array, TJsonValue_Delete);
}

void TJsonObject_Delete(TJsonObject* object) {
  deleteContainer(TJSON_OBJECT, object, TJsonMember_Delete);
}

TJsonArray* TJsonArray_Clone(const TJsonArray* array) {
  return cloneContainer(TJSON_ARRAY, array);
}

TJsonObject* TJsonObject_Clone(const TJsonObject* object) {
  return cloneContainer(TJSON_OBJECT, object);
}

TJsonMember* TJsonMember_New(const char* name, TJsonValue* value) {
  if (name == nullptr) return nullptr;
  return baselib::json::newMember(name, strlen(name), value);
}

void TJsonMember_Delete(TJsonMember* member) {
  if (member == nullptr) return;
  TJsonValue_Delete(member->value);
  baselib::releaseOwnBlock(member->name);
  baselib::releaseOwnBlock(member);
}

TJsonMember* TJsonMember_Clone(const TJsonMember* member) {
  if (member == nullptr) return nullptr;
  TJsonValue* value = TJsonValue_Clone(member->value);
  // A member with a null value clones to a member with a null value; only a failed copy of a real
  // value stops here.
  if (member->value != nullptr && value == nullptr) return nullptr;
  TJsonMember* copy = TJsonMember_New(member->name, value);
  if (copy == nullptr) TJsonValue_Delete(value);
  return copy;
}

TJsonMember* TJsonObject_GetMember(const TJsonObject* object, const char* name) {
  int32_t i = findMember(object, name);
  // The member stays owned by the object; removing or replacing it frees the pointer returned
  // here.
  return i >= 0 ? object->items[i] : nullptr;
}

int TJsonObject_Replace(TJsonObject* object, TJsonMember* member) {
  if (object == nullptr || member == nullptr) return 0;
  // A member already stored is accepted unchanged; otherwise the delete below would free the very
  // member being inserted.
  for (int32_t i = 0; i < object->count; ++i) {
    if (object->items[i] == member) return 1;
  }
  int32_t i = findMember(object, member->name);
  if (i < 0) return appendItem(object, member);
  // Only the first member of that name is replaced, and it keeps its position.
  TJsonMember_Delete(object->items[i]);
  object->items[i] = member;
  return 1;
}

void TJsonObject_DeleteMember(TJsonObject* object, const char* name) {
  int32_t i = findMember(object, name);
  // Removes only the first member with that name; none is a no-op.
  if (i >= 0) removeMemberAt(object, i);
}

void TJsonObject_DeleteMemberByRef(TJsonObject* object, TJsonMember* member) {
  if (object == nullptr || member == nullptr) return;
  for (int32_t i = 0; i < object->count; ++i) {
    if (object->items[i] == member) {
      removeMemberAt(object, i);
      return;
    }
  }
}

TJsonExpression* TJsonExpression_New(void) {
  return newRecord<TJsonExpression>();
}

void TJsonExpression_Delete(TJsonExpression* expression) {
  if (expression == nullptr) return;
  // The error text, the whole root tree and the record are all freed, so the expression owns its
  // root.
  baselib::releaseOwnBlock(expression->error);
  TJsonValue_Delete(expression->root);
  baselib::releaseOwnBlock(expression);
}

void TJsonExpression_SetRoot(TJsonExpression* expression, int type, void* container) {
  // Any type other than array or object is ignored silently, and the old root stays.
  if (expression == nullptr || (type != TJSON_ARRAY && type != TJSON_OBJECT)) return;
  // The new record comes first: when it cannot be had, nothing changes.
  TJsonValue* root = newValue(type);
  if (root == nullptr) return;
  if (type == TJSON_ARRAY) root->u.array = static_cast<TJsonArray*>(container);
  else root->u.object = static_cast<TJsonObject*>(container);

  TJsonValue* old = expression->root;
  // When the old root wraps the same container, only its record is released so that the container
  // survives under the new root; any other old root is deleted with its whole tree.
  bool keepsContainer = old != nullptr && container != nullptr &&
                        ((old->type == TJSON_ARRAY && static_cast<void*>(old->u.array) == container) ||
                         (old->type == TJSON_OBJECT && static_cast<void*>(old->u.object) == container));
  if (keepsContainer) baselib::releaseOwnBlock(old);
  else TJsonValue_Delete(old);
  expression->root = root;
}
