#include "field_snapshot.h"

#include "codes.h"

namespace hostext {

namespace {

// A cursor on the field in the snapshot's part; a negative field number asks
// for a cursor whose first text write replaces the text body.
bool cursorOn(VykRecord record, const FieldSnapshot& snap, int field, int index, VykCursor* cursor) {
  if ((snap.flags & VYK_FLAG_PARTS) != 0 && snap.part > 0 && !odd(VykSetRecordPart(cursor, record, snap.part)))
    return false;
  return odd(VykSetCursor(cursor, record, field, 0, index));
}

struct Cursor {
  VykCursor handle = nullptr;
  ~Cursor() {
    if (handle != nullptr) VykDeleteCursor(&handle);
  }
};

bool readInto(VykRecord record, FieldSnapshot* snap) {
  Cursor c;
  int count = 0;
  if (!cursorOn(record, *snap, snap->field, 0, &c.handle) || !odd(VykItemCount(c.handle, &count))) return false;
  for (int i = 1; i <= count; ++i) {
    int length = 0;
    if (!odd(VykSetCursor(&c.handle, record, snap->field, 0, i)) || !odd(VykFieldInfo(c.handle, 1, &length)) ||
        length < 0)
      return false;
    std::string item(static_cast<size_t>(length) + 1, '\0');
    int size = length + 1;
    if (!odd(VykGetItem(c.handle, item.data(), &size)) || size < 0) return false;
    item.resize(static_cast<size_t>(size));
    snap->items.push_back(std::move(item));
  }
  if (!odd(VykSetCursor(&c.handle, record, snap->field, 0, 0))) return false;
  if (snap->type == VYK_TYPE_TEXT) {
    char* text = nullptr;
    int length = 0;
    int32_t* hits = nullptr;
    int hitCount = 0;
    bool ok = odd(VykGetFieldInfo(c.handle, &text, &length, &hits, &hitCount));
    if (ok && text != nullptr && length > 0) snap->text.assign(text, static_cast<size_t>(length));
    VykDeallocate(hits);
    if (!ok) return false;
  }
  if (snap->type == VYK_TYPE_STRING) {
    int size = 0;
    if (!odd(VykGetBlobSize(c.handle, &size))) return false;
    std::vector<char> block(0x8000);
    for (int number = 1; snap->blob.size() < static_cast<size_t>(size); ++number) {
      int length = 0;
      if (!odd(VykGetBlobBlock(c.handle, number, static_cast<int>(block.size()), block.data(), &length)) || length <= 0)
        return false;
      snap->blob.append(block.data(), static_cast<size_t>(length));
    }
  }
  return true;
}

}  // namespace

bool FieldSnapshot_Read(VykRecord record, int field, int part, FieldSnapshot* snap) {
  *snap = FieldSnapshot{};
  int number = field;
  if (!odd(VykCheckField(record, "", &number, &snap->type, &snap->flags))) return false;
  snap->field = field;
  snap->part = (snap->flags & VYK_FLAG_PARTS) != 0 ? part : 0;
  return readInto(record, snap);
}

namespace {

// What the field holds now, in snap's field and part; false when it cannot
// be read.
bool readNow(VykRecord record, const FieldSnapshot& snap, FieldSnapshot* now) {
  *now = snap;
  now->items.clear();
  now->text.clear();
  now->blob.clear();
  return readInto(record, now);
}

// Writes snap over now (what the field holds, when known): only what
// differs, each piece in one runtime call. The status of the write that
// failed, which may leave the pieces before it written; VYK_OK when none did.
int writeOver(VykRecord record, const FieldSnapshot& snap, FieldSnapshot now, bool known) {
  Cursor c;
  if (!cursorOn(record, snap, snap.field, 0, &c.handle)) return VykRetCode();
  bool ok = true;
  if (!known || now.blob != snap.blob) {
    // A blob can only be appended to: clear the field, then put it all back.
    ok = odd(VykDeleteItem(c.handle));
    now.items.clear();
    now.text.clear();
    for (size_t done = 0; ok && done < snap.blob.size(); done += 30000) {
      size_t n = snap.blob.size() - done < 30000 ? snap.blob.size() - done : 30000;
      ok = odd(VykPutBlobBlock(c.handle, static_cast<int>(n), snap.blob.data() + done));
    }
  }
  // Items in place, then the ones the snapshot did not have, from the last.
  for (size_t i = 0; ok && i < snap.items.size(); ++i) {
    if (i < now.items.size() && now.items[i] == snap.items[i]) continue;
    int index = static_cast<int>(i + 1);
    ok = odd(VykSetCursor(&c.handle, record, snap.field, 0, index)) &&
         odd(VykReplaceItem(c.handle, snap.items[i].data(), static_cast<int>(snap.items[i].size())));
  }
  for (size_t i = now.items.size(); ok && i > snap.items.size(); --i) {
    ok = odd(VykSetCursor(&c.handle, record, snap.field, 0, static_cast<int>(i))) && odd(VykDeleteItem(c.handle));
  }
  if (ok && snap.type == VYK_TYPE_TEXT && (!known || now.text != snap.text)) {
    // The replacing cursor swaps the whole body in one write.
    ok = odd(VykSetCursor(&c.handle, record, -snap.field, 0, 0)) &&
         odd(VykPutFieldInfo(c.handle, static_cast<int>(snap.text.size()), snap.text.data()));
  }
  // Asked before the cursor goes, which sets a status of its own.
  return ok ? VYK_OK : VykRetCode();
}

}  // namespace

bool FieldSnapshot_Write(VykRecord record, const FieldSnapshot& snap, int* status) {
  FieldSnapshot before;
  // When the field cannot be read, everything is written.
  bool known = readNow(record, snap, &before);
  int failed = writeOver(record, snap, before, known);
  if (odd(failed)) return true;
  if (status != nullptr) *status = failed;
  // A write failed part of the way: what was written goes back, so that the
  // field holds one whole value, the one it held before.
  if (known) {
    FieldSnapshot now;
    bool readable = readNow(record, snap, &now);
    writeOver(record, before, std::move(now), readable);
  }
  return false;
}

}  // namespace hostext
