// Cursors and what they address: items, text bodies and blobs.
#include <algorithm>
#include <climits>
#include <cstring>

#include "baselib/memory.h"
#include "fault_injection.h"
#include "runtime.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

// Largest value SQLite stores by default.
constexpr size_t kMaxValue = 1000000000;

// The shared pointers keep cursor and record alive for the call even if their handles are removed
// meanwhile. value points into the record's data and is used only while lock is held.
struct Access {
  std::shared_ptr<CursorState> cursor;
  std::shared_ptr<RecordState> record;
  std::unique_lock<std::mutex> lock;
  FieldValue* value = nullptr;
};

// The record lock is taken before closed and store are checked, so the checks and the later use
// see the same state. On VYK_ERR_NO_PART, a.cursor is already set, which VykCursorInfo relies on.
int access(VykCursor handle, bool modify, Access& a) {
  a.cursor = cursorHandles().get(handle);
  if (!a.cursor) return VYK_ERR_HANDLE;
  a.record = a.cursor->record;
  a.lock = std::unique_lock<std::mutex>(a.record->lock);
  RecordState& rec = *a.record;
  // A record rebound to another store since the cursor was set makes the cursor invalid.
  if (rec.closed || rec.store.get() != a.cursor->store) return VYK_ERR_HANDLE;
  if (int bound = boundStatus(rec); bound != VYK_OK) return bound;
  if (modify && rec.mode != VYK_MODE_UPDATE && rec.mode != VYK_MODE_MOVE) return VYK_ERR_MODE;
  if (a.cursor->part > rec.data.partCount()) return VYK_ERR_NO_PART;
  a.value = &rec.data.parts[static_cast<size_t>(a.cursor->part)].fields[a.cursor->def.number];
  return VYK_OK;
}

// Whether value already holds text; a value not read yet counts as
// different (reading it to compare would cost what writing it saves).
bool holds(const Value& value, const std::string& text) {
  return value.loaded && value.bytes == text;
}

// The item a read addresses: index 0 means item 1.
const Value* readItem(const Access& a) {
  // Example: index 0 or 1 gives items[0]; index 3 with two items gives null.
  size_t idx = a.cursor->index == 0 ? 1 : static_cast<size_t>(a.cursor->index);
  if (idx > a.value->items.size()) return nullptr;
  return &a.value->items[idx - 1];
}

// Bytes of a value that may still lie in the store.
int readRange(const Access& a, const Value& v, size_t offset, size_t n, char* out) {
  // A loaded value is read without the store lock; one still in the store is read under it.
  Owner owner{a.record->number, a.record->version};
  if (v.loaded) return readValue(a.record->store->db, owner, v, offset, n, out);
  std::lock_guard<std::mutex> guard(a.record->store->lock);
  return readValue(a.record->store->db, owner, v, offset, n, out);
}

int loadWhole(const Access& a, Value& v) {
  if (v.loaded) return VYK_OK;
  std::lock_guard<std::mutex> guard(a.record->store->lock);
  return loadValue(a.record->store->db, Owner{a.record->number, a.record->version}, v);
}

// A value changed in place is a new value: it no longer names its stored copy.
int loadForAppend(const Access& a, Value& v) {
  int status = loadWhole(a, v);
  if (status == VYK_OK) v.stored = 0;
  return status;
}

// copyOut for a value, read straight into the caller's buffer.
int copyValueOut(const Access& a, const Value& v, char* buffer, int* length) {
  // Same length contract as copyOut. Only n bytes are read, so a large stored value is not loaded
  // whole. Example: size 10 with *length 5 copies 4 bytes and returns VYK_TRUNCATED.
  if (buffer == nullptr || length == nullptr || *length < 1) return VYK_ERR_ARGUMENT;
  size_t room = static_cast<size_t>(*length) - 1;
  size_t n = std::min(v.size(), room);
  if (int status = readRange(a, v, 0, n, buffer); status != VYK_OK) return status;
  buffer[n] = '\0';
  *length = static_cast<int>(n);
  return n < v.size() ? VYK_TRUNCATED : VYK_OK;
}

bool validValue(const char* value, int length) {
  // A null pointer is allowed only with length 0; lengths above kMaxValue are refused.
  return length >= 0 && (value != nullptr || length == 0) && static_cast<size_t>(length) <= kMaxValue;
}

// Checks a value to write and opens its item for writing.
int accessForItemWrite(VykCursor cursor, const char* value, int length, Access& a, std::string& text) {
  // Arguments are checked before the cursor, and the bytes are copied only once the item may be
  // written.
  if (!validValue(value, length)) return VYK_ERR_ARGUMENT;
  int status = access(cursor, true, a);
  if (status == VYK_OK) text.assign(value == nullptr ? "" : value, static_cast<size_t>(length));
  return status;
}

bool isWordByte(unsigned char c) {
  // Bytes from 0x80 up count as word bytes, so UTF-8 letters do not split words. '_' is not a word
  // byte.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// Whole-word hits of the terms in text, ascending by position.
std::vector<std::pair<int32_t, int32_t>> findHits(const std::string& text, const std::vector<std::string>& terms) {
  // Hits are (1-based position, length) pairs. The search moves on by one byte, so overlapping
  // matches are found. Example: text "Cat cat_x" with term "cat" gives (1,3) and (5,3), since '_'
  // ends a word.
  std::vector<std::pair<int32_t, int32_t>> hits;
  std::string folded = lowerAscii(text);
  for (const std::string& term : terms) {
    std::string t = lowerAscii(term);
    if (t.empty() || t.size() > folded.size()) continue;
    size_t pos = 0;
    while ((pos = folded.find(t, pos)) != std::string::npos) {
      size_t end = pos + t.size();
      bool startOk = pos == 0 || !isWordByte(static_cast<unsigned char>(folded[pos - 1]));
      bool endOk = end == folded.size() || !isWordByte(static_cast<unsigned char>(folded[end]));
      // pos < INT32_MAX keeps pos + 1 within int32_t.
      if (startOk && endOk && pos < INT32_MAX)
        hits.emplace_back(static_cast<int32_t>(pos + 1), static_cast<int32_t>(t.size()));
      pos += 1;
    }
  }
  std::sort(hits.begin(), hits.end());
  // Duplicates arise when two terms are equal after folding.
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits;
}

}  // namespace

}  // namespace norbrtl

using namespace norbrtl;

// A negative field addresses field -field and sets replaceText. 0 and INT_MIN are refused, since
// INT_MIN cannot be negated. index is first if non-zero, else second. Example: field -5, first 0,
// second 2 gives field 5 at index 2 with replaceText set.
KVO_API int VykSetCursor(VykCursor* cursor, VykRecord record, int field, int first, int second) {
  if (cursor == nullptr || first < 0 || second < 0 || field == 0 || field == INT_MIN)
    return setStatus(cursor == nullptr || first < 0 || second < 0 ? VYK_ERR_ARGUMENT : VYK_ERR_NO_FIELD);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::shared_ptr<CursorState> cur;
  // An existing cursor is reset in place and keeps its handle; only a fresh one is added to the
  // handle table.
  if (*cursor != nullptr) {
    cur = cursorHandles().get(*cursor);
    if (!cur) return setStatus(VYK_ERR_HANDLE);
  }
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  const FieldDef* def = rec->store->design.byNumber(field < 0 ? -field : field);
  if (def == nullptr) return setStatus(VYK_ERR_NO_FIELD);
  bool fresh = !cur;
  if (fresh) cur = std::make_shared<CursorState>();
  cur->record = rec;
  cur->store = rec->store.get();
  cur->def = *def;
  cur->field = field;
  cur->index = first != 0 ? first : second;
  // Only fields flagged VYK_FLAG_PARTS follow the record's selected part; all others use part 0.
  cur->part = (def->flags & VYK_FLAG_PARTS) != 0 ? rec->selectedPart : 0;
  cur->replaceText = field < 0;
  if (fresh) *cursor = cursorHandles().add(cur);
  return setStatus(VYK_OK);
}

KVO_API int VykCursorInfo(VykCursor cursor, int item, int* value) {
  if (value == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  Access a;
  int status = access(cursor, false, a);
  // A cursor whose part no longer exists can still be inspected.
  if (status != VYK_OK && status != VYK_ERR_NO_PART) return setStatus(status);
  switch (item) {
    case 1:
      *value = a.cursor->field;
      break;
    case 2:
      *value = a.cursor->index;
      break;
    case 3:
      *value = a.cursor->part;
      break;
    case 4:
      *value = a.cursor->def.type;
      break;
    default:
      return setStatus(VYK_ERR_INFO_ITEM);
  }
  return setStatus(VYK_OK);
}

KVO_API int VykDeleteCursor(VykCursor* cursor) {
  if (cursor == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  // The CursorState itself lives on while any call still holds it through Access.
  if (!cursorHandles().remove(*cursor)) return setStatus(VYK_ERR_HANDLE);
  *cursor = nullptr;
  return setStatus(VYK_OK);
}

KVO_API int VykFieldInfo(VykCursor cursor, int item, int* value) {
  if (value == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  Access a;
  int status = access(cursor, false, a);
  if (status != VYK_OK) return setStatus(status);
  const FieldValue& fv = *a.value;
  size_t n = 0;
  switch (item) {
    case 1:
      // At index 0, a text field reports its body size and a string field its blob size. Otherwise
      // the addressed item's size is reported, with index 0 meaning item 1 as in readItem. The
      // result is capped at INT_MAX.
      if (a.cursor->index == 0 && a.cursor->def.type == VYK_TYPE_TEXT) n = fv.text.size();
      else if (a.cursor->index == 0 && a.cursor->def.type == VYK_TYPE_STRING) n = fv.blob.size();
      else if (const Value* it = readItem(a)) n = it->size();
      else return setStatus(VYK_ERR_NO_ITEM);
      break;
    case 2:
      n = fv.items.size();
      break;
    default:
      return setStatus(VYK_ERR_INFO_ITEM);
  }
  *value = static_cast<int>(std::min<size_t>(n, INT_MAX));
  return setStatus(VYK_OK);
}

// The return value tells whether a line was given (1) or not (0); the status goes through
// setStatus. The buffer must hold maxBytes + 1 bytes. Example: item "ab\r\ncd" with maxBytes 10
// reads 6 bytes, finds '\n' at 3, drops the '\r' and returns "ab" with *length 2.
KVO_API int VykGetLine(VykCursor cursor, char* buffer, int* length, int maxBytes) {
  if (buffer == nullptr || maxBytes < 0) return setStatus(VYK_ERR_ARGUMENT);
  Access a;
  int status = access(cursor, false, a);
  if (status != VYK_OK) return setStatus(status);
  buffer[0] = '\0';
  if (length != nullptr) *length = 0;
  const Value* value = readItem(a);
  if (value == nullptr || value->empty()) {
    setStatus(VYK_OK);
    return 0;
  }
  // The line and the two bytes after the most it may give are enough to
  // find its end.
  std::string head(std::min(value->size(), static_cast<size_t>(maxBytes) + 2), '\0');
  if (int read = readRange(a, *value, 0, head.size(), head.data()); read != VYK_OK) return setStatus(read);
  const std::string* item = &head;
  size_t end = item->find('\n');
  if (end == std::string::npos) end = item->size();
  if (end > 0 && (*item)[end - 1] == '\r') --end;
  size_t n = std::min(end, static_cast<size_t>(maxBytes));
  std::memcpy(buffer, item->data(), n);
  buffer[n] = '\0';
  if (length != nullptr) *length = static_cast<int>(n);
  setStatus(VYK_OK);
  return 1;
}

KVO_API int VykGetItem(VykCursor cursor, char* buffer, int* length) {
  Access a;
  int status = access(cursor, false, a);
  if (status != VYK_OK) {
    // -1 tells the caller no value was produced.
    if (length != nullptr) *length = -1;
    return setStatus(status);
  }
  const Value* item = readItem(a);
  if (item == nullptr) {
    if (length != nullptr) *length = -1;
    return setStatus(VYK_ERR_NO_ITEM);
  }
  return setStatus(copyValueOut(a, *item, buffer, length));
}

KVO_API int VykItemCount(VykCursor cursor, int* count) {
  if (count == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  *count = -1;
  Access a;
  int status = access(cursor, false, a);
  if (status != VYK_OK) return setStatus(status);
  *count = static_cast<int>(a.value->items.size());
  return setStatus(VYK_OK);
}

KVO_API int VykInsertItem(VykCursor cursor, const char* value, int length) {
  Access a;
  std::string text;
  int status = accessForItemWrite(cursor, value, length, a, text);
  if (status != VYK_OK) return setStatus(status);
  auto& items = a.value->items;
  size_t idx = static_cast<size_t>(a.cursor->index);
  a.value->dirty = true;
  // Index 0, or an index past the end, appends. An index more than one past the end pads with
  // default items first. Example: with two items, index 5 resizes to four and appends the fifth.
  // Index 2 of three inserts before the old item 2.
  if (idx == 0 || idx > items.size()) {
    if (idx > items.size() + 1) items.resize(idx - 1);
    items.emplace_back(std::move(text));
  } else {
    items.insert(items.begin() + static_cast<long>(idx - 1), Value(std::move(text)));
  }
  return setStatus(VYK_OK);
}

KVO_API int VykReplaceItem(VykCursor cursor, const char* value, int length) {
  // A fault injected for this name fails the call before anything is checked or changed.
  if (int fault = injectedFault("VykReplaceItem")) return setStatus(fault);
  Access a;
  std::string text;
  int status = accessForItemWrite(cursor, value, length, a, text);
  if (status != VYK_OK) return setStatus(status);
  auto& items = a.value->items;
  size_t idx = static_cast<size_t>(a.cursor->index);
  // Writing what is there already changes nothing, so a put need not write it.
  if (idx == 0) {
    if (items.size() == 1 && holds(items[0], text)) return setStatus(VYK_OK);
    // Index 0 replaces the whole list with one item. An index past the end grows the list with
    // default items. Example: index 4 on two items resizes to four and sets the last one.
    items.assign(1, Value(std::move(text)));
  } else {
    if (idx <= items.size() && holds(items[idx - 1], text)) return setStatus(VYK_OK);
    if (items.size() < idx) items.resize(idx);
    items[idx - 1] = Value(std::move(text));
  }
  a.value->dirty = true;
  return setStatus(VYK_OK);
}

KVO_API int VykDeleteItem(VykCursor cursor) {
  Access a;
  int status = access(cursor, true, a);
  if (status != VYK_OK) return setStatus(status);
  size_t idx = static_cast<size_t>(a.cursor->index);
  if (idx == 0) {
    // Clearing an empty field changes nothing and does not mark it dirty.
    if (a.value->empty()) return setStatus(VYK_OK);
    bool rows = a.value->storedRows;
    *a.value = FieldValue{};
    // Only storedRows survives from the old value, which the reset would otherwise lose.
    a.value->storedRows = rows;
    a.value->dirty = true;
    return setStatus(VYK_OK);
  }
  if (idx > a.value->items.size()) return setStatus(VYK_ERR_NO_ITEM);
  a.value->items.erase(a.value->items.begin() + static_cast<long>(idx - 1));
  a.value->dirty = true;
  return setStatus(VYK_OK);
}

KVO_API int VykPutFieldInfo(VykCursor cursor, int length, const char* text) {
  if (int fault = injectedFault("VykPutFieldInfo")) return setStatus(fault);
  if (!validValue(text, length)) return setStatus(VYK_ERR_ARGUMENT);
  Access a;
  int status = access(cursor, true, a);
  if (status != VYK_OK) return setStatus(status);
  if (a.cursor->def.type != VYK_TYPE_TEXT) return setStatus(VYK_ERR_FIELD_TYPE);
  // replaceText is set by a negative field in VykSetCursor. The first put on such a cursor
  // replaces the body, and later puts append until the cursor is set again.
  if (a.cursor->replaceText) {
    // The new body takes the old one's place in one step: nothing that can
    // fail comes between dropping the one and having the other.
    a.value->text = Value(std::string(text == nullptr ? "" : text, static_cast<size_t>(length)));
    a.value->dirty = true;
    a.cursor->replaceText = false;
    return setStatus(VYK_OK);
  }
  if (length == 0) return setStatus(VYK_OK);
  a.value->dirty = true;
  // Checked before loading, so an oversized append fails without reading the stored body.
  if (a.value->text.size() + static_cast<size_t>(length) > kMaxValue) return setStatus(VYK_ERR_TOO_LARGE);
  if (int loaded = loadForAppend(a, a.value->text); loaded != VYK_OK) return setStatus(loaded);
  a.value->text.bytes.append(text == nullptr ? "" : text, static_cast<size_t>(length));
  return setStatus(VYK_OK);
}

KVO_API int VykGetFieldInfo(VykCursor cursor, char** text, int* textLength, int32_t** hits, int* hitCount) {
  if (text == nullptr || textLength == nullptr || hits == nullptr || hitCount == nullptr)
    return setStatus(VYK_ERR_ARGUMENT);
  *text = nullptr;
  *hits = nullptr;
  *textLength = 0;
  *hitCount = 0;
  std::vector<std::string> terms;
  {
    // Terms are copied and the session lock released before the record lock is taken, so this call
    // never holds both.
    std::lock_guard<std::mutex> guard(sessionLock());
    if (!session().open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
    terms = session().queryTerms;
  }
  Access a;
  int status = access(cursor, false, a);
  if (status != VYK_OK) return setStatus(status);
  if (a.cursor->def.type != VYK_TYPE_TEXT) return setStatus(VYK_ERR_FIELD_TYPE);
  // Checked before loading, so the body length fits *textLength.
  if (a.value->text.size() >= INT_MAX) return setStatus(VYK_ERR_TOO_LARGE);
  if (int loaded = loadWhole(a, a.value->text); loaded != VYK_OK) return setStatus(loaded);
  const std::string& body = a.value->text.bytes;
  auto found = findHits(body, terms);
  size_t hitBytes = found.size() * 2 * sizeof(int32_t);
  // One block holds the hit pairs followed by the body. Example: two hits take 16 bytes, so *text
  // starts at offset 16. *hits is always the block start, so VykDeallocate(*hits) frees both.
  auto* block = static_cast<char*>(KvoMemAlloc(hitBytes + body.size() + 1));
  if (block == nullptr) return setStatus(VYK_ERR_NO_MEMORY);
  auto* pairs = reinterpret_cast<int32_t*>(block);
  for (size_t i = 0; i < found.size(); ++i) {
    pairs[2 * i] = found[i].first;
    pairs[2 * i + 1] = found[i].second;
  }
  std::memcpy(block + hitBytes, body.data(), body.size());
  *hits = pairs;
  *text = block + hitBytes;
  *textLength = static_cast<int>(body.size());
  *hitCount = static_cast<int>(found.size());
  return setStatus(VYK_OK);
}

KVO_API int VykDeallocate(void* block) {
  // A null block is reported as VYK_NOTHING_TO_DO, not as an error.
  if (block == nullptr) return setStatus(VYK_NOTHING_TO_DO);
  KvoMemFree(block);
  return setStatus(VYK_OK);
}

KVO_API int VykPutBlobBlock(VykCursor cursor, int length, const void* data) {
  if (int fault = injectedFault("VykPutBlobBlock")) return setStatus(fault);
  if (!validValue(static_cast<const char*>(data), length)) return setStatus(VYK_ERR_ARGUMENT);
  Access a;
  int status = access(cursor, true, a);
  if (status != VYK_OK) return setStatus(status);
  if (a.cursor->def.type != VYK_TYPE_STRING) return setStatus(VYK_ERR_FIELD_TYPE);
  Value& blob = a.value->blob;
  // Unlike VykPutFieldInfo, the size limit is checked before the zero-length return. The existing
  // blob is loaded whole before bytes are appended.
  if (blob.size() + static_cast<size_t>(length) > kMaxValue) return setStatus(VYK_ERR_TOO_LARGE);
  if (length == 0) return setStatus(VYK_OK);
  a.value->dirty = true;
  if (int loaded = loadForAppend(a, blob); loaded != VYK_OK) return setStatus(loaded);
  blob.bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
  return setStatus(VYK_OK);
}

KVO_API int VykGetBlobBlock(VykCursor cursor, int number, int blockSize, void* buffer, int* length) {
  if (number < 1 || blockSize < 1 || buffer == nullptr || length == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  *length = 0;
  Access a;
  int status = access(cursor, false, a);
  if (status != VYK_OK) return setStatus(status);
  if (a.cursor->def.type != VYK_TYPE_STRING) return setStatus(VYK_ERR_FIELD_TYPE);
  const Value& blob = a.value->blob;
  // Block numbers are 1-based, and the product is taken in unsigned long long so large block
  // numbers cannot overflow int. Example: block 3 of size 1000 on a 2500-byte blob has offset 2000
  // and gives 500 bytes. Any offset at or past the end, including block 1 of an empty blob, is
  // VYK_ERR_BLOCK.
  unsigned long long offset = static_cast<unsigned long long>(number - 1) * static_cast<unsigned long long>(blockSize);
  if (offset >= blob.size()) return setStatus(VYK_ERR_BLOCK);
  size_t n = std::min(static_cast<size_t>(blockSize), blob.size() - static_cast<size_t>(offset));
  int read = VYK_OK;
  if (blob.loaded) {
    read = readRange(a, blob, static_cast<size_t>(offset), n, static_cast<char*>(buffer));
  } else {
    // The stream is kept on the cursor, created on its first use, so later blocks read through the
    // same BlobStream.
    if (!a.cursor->stream) a.cursor->stream = std::make_shared<BlobStream>();
    read = a.cursor->stream->read(a.record->store->db, Owner{a.record->number, a.record->version}, blob,
                                  static_cast<size_t>(offset), n, static_cast<char*>(buffer));
  }
  if (read != VYK_OK) return setStatus(read);
  *length = static_cast<int>(n);
  return setStatus(VYK_OK);
}

KVO_API int VykGetBlobSize(VykCursor cursor, int* size) {
  if (size == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  Access a;
  int status = access(cursor, false, a);
  if (status != VYK_OK) return setStatus(status);
  if (a.cursor->def.type != VYK_TYPE_STRING) return setStatus(VYK_ERR_FIELD_TYPE);
  *size = static_cast<int>(a.value->blob.size());
  return setStatus(VYK_OK);
}
