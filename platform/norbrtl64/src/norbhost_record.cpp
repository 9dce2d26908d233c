// norbhost: loading or creating the record of a call and showing its fields.
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <vector>

#include "baselib/base64.h"
#include "baselib/memory.h"
#include "norbhost.h"
#include "norbrtl64/server.h"

namespace norbhost {

namespace {

// number is the store's field number; type and flags stay 0 when the field's design cannot be
// opened.
struct FieldInfo {
  int number = 0;
  std::string name;
  int type = 0;
  int flags = 0;
};

// Field numbers are tried from 1 upward, skipping numbers that have no name, until the design's
// field count is reached. The limit of 100000 ends the scan if that count is never reached. If the
// design cannot be read, the list is empty.
std::vector<FieldInfo> storeFields(const std::string& store) {
  std::vector<FieldInfo> fields;
  VykDesign design = nullptr;
  if (!odd(VykGetBaseDesign(store.c_str(), VYK_MODE_READ, &design))) return fields;
  int count = 0;
  VykGetBaseProperty(design, VYK_BASE_PROP_FIELDS, &count);
  for (int n = 1; static_cast<int>(fields.size()) < count && n < 100000; ++n) {
    char name[256];
    int length = sizeof name;
    if (!odd(VykServerFieldName(store.c_str(), n, name, &length))) continue;
    FieldInfo info;
    info.number = n;
    info.name = name;
    VykField field = nullptr;
    if (odd(VykGetBaseField(design, name, &field))) {
      VykGetFieldProperty(field, VYK_FIELD_PROP_TYPE, &info.type);
      VykGetFieldProperty(field, VYK_FIELD_PROP_FLAGS, &info.flags);
      VykCloseBaseField(&field);
    }
    fields.push_back(info);
  }
  VykCloseBaseDesign(&design);
  return fields;
}

// The content of one field in the selected part, or null when it is empty.
TJsonValue* fieldContent(VykRecord record, const FieldInfo& f, int part) {
  VykCursor cursor = nullptr;
  // A field the cursor cannot reach is treated as empty and left out of the output.
  if (!odd(VykSetCursor(&cursor, record, f.number, 0, 0))) return nullptr;
  TJsonArray* items = TJsonArray_New();
  int count = 0;
  VykItemCount(cursor, &count);
  for (int i = 1; i <= count; ++i) {
    VykCursor item = nullptr;
    int length = 0;
    std::string value;
    if (odd(VykSetCursor(&item, record, f.number, i, 0)) && odd(VykFieldInfo(item, 1, &length)) && length >= 0) {
      // One byte more than the reported length is given to VykGetItem; size comes back as the
      // bytes delivered and the string is cut to that.
      value.assign(static_cast<size_t>(length) + 1, '\0');
      int size = length + 1;
      if (odd(VykGetItem(item, value.data(), &size))) value.resize(static_cast<size_t>(size));
      else value.clear();
    }
    if (item != nullptr) VykDeleteCursor(&item);
    TJsonArray_Append(items, JsonString(value));
  }
  std::string text;
  if (f.type == VYK_TYPE_TEXT) {
    char* body = nullptr;
    int length = 0;
    int32_t* hits = nullptr;
    int hitCount = 0;
    if (odd(VykGetFieldInfo(cursor, &body, &length, &hits, &hitCount)) && body != nullptr)
      text.assign(body, static_cast<size_t>(length));
    // The hit list that VykGetFieldInfo returns is freed here; only the body text is kept.
    VykDeallocate(hits);
  }
  std::string blob;
  if (f.type == VYK_TYPE_STRING) {
    int size = 0;
    VykGetBlobSize(cursor, &size);
    std::vector<char> block(0x10000);
    // The blob is read in 64 KiB blocks until it reaches the reported size; 150000 bytes takes
    // blocks 1, 2 and 3. A failed block ends the read early.
    for (int number = 1; static_cast<int>(blob.size()) < size; ++number) {
      int length = 0;
      if (!odd(VykGetBlobBlock(cursor, number, static_cast<int>(block.size()), block.data(), &length))) break;
      blob.append(block.data(), static_cast<size_t>(length));
    }
  }
  VykDeleteCursor(&cursor);
  // A field with no items, no text and no blob yields null, and RecordFields leaves it out.
  if (count == 0 && text.empty() && blob.empty()) {
    TJsonArray_Delete(items);
    return nullptr;
  }
  TJsonObject* o = TJsonObject_New();
  Add(o, "name", JsonString(f.name));
  Add(o, "number", TJsonValue_NewInt(f.number));
  Add(o, "type", TJsonValue_NewInt(f.type));
  Add(o, "part", TJsonValue_NewInt(part));
  Add(o, "items", TJsonValue_NewArray(items));
  if (f.type == VYK_TYPE_TEXT) Add(o, "text", JsonString(text));
  if (f.type == VYK_TYPE_STRING) {
    Add(o, "blob_length", TJsonValue_NewInteger(static_cast<int64_t>(blob.size())));
    char* encoded = nullptr;
    // Base64 carries the blob's bytes whatever they are; blob_length gives the decoded size.
    KvoBase64Encode(blob.data(), static_cast<int>(blob.size()), &encoded);
    Add(o, "blob", JsonString(encoded != nullptr ? encoded : ""));
    KvoMemFree(encoded);
  }
  return TJsonValue_NewObject(o);
}

}  // namespace

TJsonValue* JsonString(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '\'' || c == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return TJsonValue_NewStringL(out.data(), static_cast<int>(out.size()));
}

void Add(TJsonObject* object, const char* name, TJsonValue* value) {
  TJsonObject_Append(object, TJsonMember_New(name, value));
}

std::string StatusText(int status) {
  char text[256];
  int length = sizeof text;
  int rc = VykMessage(status, text, &length);
  // A truncated message text is still used; any other failure gives "status N".
  return odd(rc) || rc == VYK_TRUNCATED ? text : "status " + std::to_string(status);
}

int BlobField(const std::string& store, const std::string& name, std::string* error) {
  for (const FieldInfo& f : storeFields(store)) {
    if (f.type != VYK_TYPE_STRING) continue;
    // The first STRING field in field-number order wins; a given name is matched without regard to
    // case.
    if (name.empty() || strcasecmp(f.name.c_str(), name.c_str()) == 0) return f.number;
  }
  *error = name.empty() ? "the store " + store + " has no STRING field" : "no STRING field " + name + " in " + store;
  return 0;
}

bool LoadRecord(const std::string& store, const std::string& name, bool create, const std::string& document,
                int blobField, int part, OpenRecord* out, std::string* error) {
  // On failure the control is deleted, so out->record is null whenever LoadRecord returns false.
  auto fail = [&](const std::string& what, int status) {
    *error = what + ": " + StatusText(status);
    if (out->record != nullptr) VykDeleteRecordControl(&out->record);
    return false;
  };
  int status = VykCreateRecordControl(&out->record);
  if (!odd(status)) return fail("cannot create a record control", status);
  status = VykSetBase(out->record, store.c_str(), VYK_MODE_UPDATE);
  if (!odd(status)) return fail("cannot open store " + store, status);
  int number = 0;
  status = VykCheckRecordName(out->record, name.c_str(), &number);
  // Creating requires the name to be free, and loading requires it to exist; any other lookup
  // status is an error.
  if (status == VYK_NAME_EXISTS && create) return fail("record " + name + " exists", status);
  if (status != VYK_NAME_EXISTS && status != VYK_NAME_FREE) return fail("cannot look up record " + name, status);
  if (status == VYK_NAME_FREE) {
    if (!create) return fail("no record " + name + " in " + store, VYK_ERR_NO_RECORD);
    VykCursor cursor = nullptr;
    status = VYK_OK;
    // VykSetRecordPart is called part times and only the last call takes the cursor: part 2 means
    // null, then &cursor. With part 0 there is no call and the blob goes into the head.
    for (int p = 1; p <= part && odd(status); ++p)
      status = VykSetRecordPart(p == part ? &cursor : nullptr, out->record, 0);
    if (odd(status)) status = VykSetCursor(&cursor, out->record, blobField, 0, 0);
    if (odd(status) && !document.empty())
      status = VykPutBlobBlock(cursor, static_cast<int>(document.size()), document.data());
    if (cursor != nullptr) VykDeleteCursor(&cursor);
    if (odd(status)) status = VykPutRecord(out->record);
    if (!odd(status)) return fail("cannot create record " + name, status);
    // A fresh control, with the head selected.
    VykDeleteRecordControl(&out->record);
    // The recursive call runs with create off, so the new record is found through the normal
    // lookup and loaded into a fresh control, with the document ignored.
    return LoadRecord(store, name, false, "", blobField, part, out, error);
  }
  status = VykGetRecordInBase(out->record, number);
  if (!odd(status)) return fail("cannot load record " + name, status);
  out->number = number;
  return true;
}

TJsonArray* RecordFields(const std::string& store, VykRecord record) {
  TJsonArray* list = TJsonArray_New();
  std::vector<FieldInfo> fields = storeFields(store);
  for (const FieldInfo& f : fields) {
    if (TJsonValue* v = fieldContent(record, f, 0)) TJsonArray_Append(list, v);
  }
  int parts = 0;
  VykPartCount(record, &parts);
  // The head comes first; for each part, only fields flagged VYK_FLAG_PARTS are shown, and a part
  // that cannot be selected is skipped.
  for (int p = 1; p <= parts; ++p) {
    if (!odd(VykSetRecordPart(nullptr, record, p))) continue;
    for (const FieldInfo& f : fields) {
      if ((f.flags & VYK_FLAG_PARTS) == 0) continue;
      if (TJsonValue* v = fieldContent(record, f, p)) TJsonArray_Append(list, v);
    }
  }
  return list;
}

}  // namespace norbhost
