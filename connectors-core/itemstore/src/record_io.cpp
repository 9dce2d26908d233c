/*
 * Wraps the runtime's record control and a single cursor, so a registry operation releases both
 * when its RecordControl goes out of scope. The control is either bound to a store by create or
 * left unbound by createUnbound. Every field access goes through at, which moves the one shared
 * cursor; so write, insert, clear, read and count each reposition it before acting, and a later
 * call loses the earlier position. A runtime status is success when odd. OpenRecordByName chains
 * control creation, a name lookup and the load of an existing record.
 */
#include "record_io.h"

#include <climits>
#include <vector>

namespace itemstore {

RecordControl::~RecordControl() {
  // The cursor is released before the record control it was set on.
  if (cursor_ != nullptr) VykDeleteCursor(&cursor_);
  if (record_ != nullptr) VykDeleteRecordControl(&record_);
}

int RecordControl::create(const char* store, int mode) {
  int status = VykCreateRecordControl(&record_);
  // When creation fails the store is not bound and the creation status is returned.
  if (!odd(status)) return status;
  return VykSetBase(record_, store, mode);
}

int RecordControl::createUnbound() {
  return VykCreateRecordControl(&record_);
}

bool RecordControl::at(int field, int index) {
  // Field numbers of 0 or less are refused without a runtime call.
  if (field <= 0) return false;
  return odd(VykSetCursor(&cursor_, record_, field, 0, index));
}

int RecordControl::write(int field, int index, const char* bytes, size_t length) {
  // The runtime takes an int length, so longer data is refused before the cursor moves.
  if (length > static_cast<size_t>(INT_MAX)) return VYK_ERR_TOO_LARGE;
  if (!at(field, index)) return VYK_ERR_NO_FIELD;
  return VykReplaceItem(cursor_, bytes, static_cast<int>(length));
}

int RecordControl::insert(int field, const char* bytes, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) return VYK_ERR_TOO_LARGE;
  if (!at(field, 0)) return VYK_ERR_NO_FIELD;
  return VykInsertItem(cursor_, bytes, static_cast<int>(length));
}

int RecordControl::clear(int field) {
  if (!at(field, 0)) return VYK_ERR_NO_FIELD;
  return VykDeleteItem(cursor_);
}

bool RecordControl::read(int field, int index, std::string& out) {
  out.clear();
  if (!at(field, index)) return false;
  int length = 0;
  // A present but empty item reads as success with out empty.
  if (!odd(VykFieldInfo(cursor_, 1, &length)) || length < 0) return false;
  if (length == 0) return true;
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  // The buffer is one byte longer than the reported length; got goes in as its size and comes back
  // as the count read.
  int got = length + 1;
  if (!odd(VykGetItem(cursor_, buffer.data(), &got)) || got < 0) return false;
  out.assign(buffer.data(), static_cast<size_t>(got));
  return true;
}

int RecordControl::count(int field) {
  if (!at(field, 0)) return 0;
  int items = 0;
  if (!odd(VykItemCount(cursor_, &items))) return 0;
  return items;
}

int RecordControl::selectPart(int part) {
  return VykSetRecordPart(&cursor_, record_, part);
}

int OpenRecordByName(RecordControl& control, const char* store, const char* name, int mode) {
  if (name == nullptr || name[0] == '\0') {
    char message[] = "Missing argument (record ID or name)";
    int length = -1;
    VykMessage(-1, message, &length);
    return VykRetCode();
  }
  int status = control.create(store, mode);
  if (!odd(status)) return status;
  int number = 0;
  status = VykCheckRecordName(control.record(), name, &number);
  // Any other lookup result, VYK_NAME_FREE included, is returned as is, with no record loaded.
  if (status != VYK_NAME_EXISTS) return status;
  int loaded = VykGetRecordInBase(control.record(), number);
  // A failed load replaces VYK_NAME_EXISTS with its own status.
  return odd(loaded) ? VYK_NAME_EXISTS : loaded;
}

}  // namespace itemstore
