// What the fields an extraction writes held before it began, so that a failed
// call leaves the record as it was.
#include <string>
#include <vector>

#include "ase_context.h"

struct FieldSnapshot {
  int field = 0;
  int part = 0;
  int type = 0;
  std::vector<std::string> items;
  std::string text;   // text body of a TEXT field
  std::string blob;   // blob of a STRING field
};

struct RecordSnapshot {
  std::vector<FieldSnapshot> fields;
};

namespace {

bool odd(int status) { return (status & 1) != 0; }

// A cursor on the field in the part (when the field lives in parts).
bool cursorOn(AseContext* context, int field, int part, int flags, VykCursor* cursor) {
  VykRecord record = Data(context)->vyk_record;
  if ((flags & VYK_FLAG_PARTS) != 0 && part > 0 && !odd(VykSetRecordPart(cursor, record, part))) return false;
  return odd(VykSetCursor(cursor, record, field, 0, 0));
}

bool readField(AseContext* context, FieldSnapshot& snap, int flags) {
  VykRecord record = Data(context)->vyk_record;
  VykCursor cursor = nullptr;
  bool ok = cursorOn(context, snap.field, snap.part, flags, &cursor);
  int count = 0;
  ok = ok && odd(VykItemCount(cursor, &count));
  for (int i = 1; ok && i <= count; ++i) {
    int length = 0;
    ok = odd(VykSetCursor(&cursor, record, snap.field, i, 0)) && odd(VykFieldInfo(cursor, 1, &length)) && length >= 0;
    if (!ok) break;
    std::string item(static_cast<size_t>(length) + 1, '\0');
    int size = length + 1;
    ok = odd(VykGetItem(cursor, item.data(), &size));
    item.resize(static_cast<size_t>(size));
    snap.items.push_back(std::move(item));
  }
  if (ok) ok = odd(VykSetCursor(&cursor, record, snap.field, 0, 0));
  if (ok && snap.type == VYK_TYPE_TEXT) {
    char* text = nullptr;
    int length = 0;
    int32_t* hits = nullptr;
    int hitCount = 0;
    ok = odd(VykGetFieldInfo(cursor, &text, &length, &hits, &hitCount));
    if (ok && text != nullptr && length > 0) snap.text.assign(text, static_cast<size_t>(length));
    VykDeallocate(hits);
  }
  if (ok && snap.type == VYK_TYPE_STRING) {
    int size = 0;
    ok = odd(VykGetBlobSize(cursor, &size));
    std::vector<char> block(0x8000);
    for (int number = 1; ok && snap.blob.size() < static_cast<size_t>(size); ++number) {
      int length = 0;
      ok = odd(VykGetBlobBlock(cursor, number, static_cast<int>(block.size()), block.data(), &length));
      if (ok) snap.blob.append(block.data(), static_cast<size_t>(length));
    }
  }
  if (cursor != nullptr) VykDeleteCursor(&cursor);
  return ok;
}

bool writeField(AseContext* context, const FieldSnapshot& snap, int flags) {
  VykCursor cursor = nullptr;
  bool ok = cursorOn(context, snap.field, snap.part, flags, &cursor) && odd(VykDeleteItem(cursor));
  for (const std::string& item : snap.items) {
    if (!ok) break;
    ok = odd(VykInsertItem(cursor, item.data(), static_cast<int>(item.size())));
  }
  if (ok && !snap.text.empty()) ok = odd(VykPutFieldInfo(cursor, static_cast<int>(snap.text.size()), snap.text.data()));
  if (ok && !snap.blob.empty()) ok = odd(VykPutBlobBlock(cursor, static_cast<int>(snap.blob.size()), snap.blob.data()));
  if (cursor != nullptr) VykDeleteCursor(&cursor);
  return ok;
}

int fieldFlags(AseContext* context, int field, int* type) {
  int number = field;
  int flags = 0;
  if (!odd(VykCheckField(Data(context)->vyk_record, "", &number, type, &flags))) return -1;
  return flags;
}

}  // namespace

void Snapshot_AddField(AseContext* context, int field, int part) {
  if (field <= 0) return;
  if (context->snapshot == nullptr) context->snapshot = new RecordSnapshot();
  int type = 0;
  int flags = fieldFlags(context, field, &type);
  if (flags < 0) return;
  if ((flags & VYK_FLAG_PARTS) == 0) part = 0;
  for (const FieldSnapshot& s : context->snapshot->fields) {
    if (s.field == field && s.part == part) return;
  }
  FieldSnapshot snap;
  snap.field = field;
  snap.part = part;
  snap.type = type;
  if (readField(context, snap, flags)) {
    context->snapshot->fields.push_back(std::move(snap));
  } else {
    Logger_LogWarning(context->logger, "RecordSnapshot", 0,
                      "Could not read field #%d; it cannot be restored should the call fail.", field);
  }
}

void Snapshot_Restore(AseContext* context) {
  if (context->snapshot == nullptr) return;
  for (const FieldSnapshot& snap : context->snapshot->fields) {
    int type = 0;
    int flags = fieldFlags(context, snap.field, &type);
    if (flags < 0 || !writeField(context, snap, flags)) {
      Logger_LogError(context->logger, "RecordSnapshot", VykRetCode(), "Could not restore field #%d.", snap.field);
    }
  }
  Logger_LogInfo(context->logger, "RecordSnapshot", "The record's fields were restored after the failure.");
}

void Snapshot_Free(AseContext* context) {
  delete context->snapshot;
  context->snapshot = nullptr;
}
