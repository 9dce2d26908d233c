// The import item records: building, reading and freeing them. Every block
// comes from baselib's heap so that connectors, the engine and the registry
// may each allocate and free parts of one item.
#include <stdarg.h>
#include <string.h>

#include "baselib/codepage.h"
#include "baselib/memory.h"
#include "connectorbase/import_item.h"

namespace {

// Block size handed to strbuf_create when a value's extracted text is first appended.
constexpr int kExtractedTextBlock = 4096;

// A null argument becomes "", so the result is null only when the copy cannot be allocated.
char* CopyOrEmpty(const char* text) {
  return KvoStrDup(text != nullptr ? text : "");
}

// The UTF-8 (toUtf8) or ANSI form of text; a conversion that gives nothing
// leaves the text as it is.
char* Converted(const char* text, bool toUtf8) {
  // text must not be null. An empty text skips conversion and is duplicated. When the converter
  // returns no length or an empty result, the original is duplicated instead, so the result is
  // null only if that copy fails.
  char* out = nullptr;
  int length = text[0] == '\0' ? 0 : (toUtf8 ? AcpToUtf8(text, -1, 0, &out) : Utf8ToAcp(text, -1, 0, &out));
  if (length > 0 && out != nullptr && out[0] != '\0') return out;
  KvoMemFree(out);
  return KvoStrDup(text);
}

void FreeProperties(VyrProperty* property) {
  while (property != nullptr) {
    VyrProperty* next = property->next;
    KvoMemFree(property->name);
    KvoMemFree(property->value);
    KvoMemFree(property);
    property = next;
  }
}

void FreeAcl(VyrAcl* entry) {
  while (entry != nullptr) {
    VyrAcl* next = entry->next;
    VyrAcl_Delete(entry);
    entry = next;
  }
}

bool IsTextKind(uint32_t kind) {
  return kind == VYR_TIME_TEXT || kind == VYR_TIME_ISO_TEXT;
}

// Text is freed only for the two text kinds, so a seconds value is never freed as a pointer.
void ClearTimestamp(VyrTimestamp* timestamp) {
  if (IsTextKind(timestamp->kind)) KvoMemFree(timestamp->value.text);
  timestamp->kind = VYR_TIME_NONE;
  timestamp->value.seconds = 0;
}

// Sets the timestamp from the argument that follows kind.
void SetTimestamp(VyrTimestamp* timestamp, int kind, va_list args) {
  // Any earlier text is freed first. An unknown or negative kind, or a failed text copy, leaves
  // the timestamp at VYR_TIME_NONE, and an unknown kind reads no argument.
  ClearTimestamp(timestamp);
  if (kind == static_cast<int>(VYR_TIME_SECONDS)) {
    timestamp->kind = VYR_TIME_SECONDS;
    timestamp->value.seconds = va_arg(args, uint64_t);
  } else if (kind >= 0 && IsTextKind(static_cast<uint32_t>(kind))) {
    char* text = CopyOrEmpty(va_arg(args, const char*));
    if (text == nullptr) return;
    timestamp->kind = static_cast<uint32_t>(kind);
    timestamp->value.text = text;
  }
}

// A property with a copy of name and of length bytes of data (below 0: up to
// its NUL), put at the head of list.
void PrependProperty(VyrProperty** list, const char* name, const char* data, int length) {
  if (name == nullptr || data == nullptr) return;
  // A negative length measures data up to its NUL. The value block is allocated one byte beyond
  // that count.
  size_t bytes = length < 0 ? strlen(data) : static_cast<size_t>(length);
  auto* property = static_cast<VyrProperty*>(KvoMemAlloc(sizeof(VyrProperty)));
  char* value = static_cast<char*>(KvoMemAlloc(bytes + 1));
  char* copy = KvoStrDup(name);
  if (property == nullptr || value == nullptr || copy == nullptr) {
    KvoMemFree(property);
    KvoMemFree(value);
    KvoMemFree(copy);
    return;
  }
  memcpy(value, data, bytes);
  property->name = copy;
  property->value = value;
  // Head insertion, so properties come out in reverse order of adding.
  property->next = *list;
  *list = property;
}

// Empty or null names are skipped. Entries are appended at the tail, keeping the order of calls.
// isGroup and deny are stored as 0 or 1.
void AppendAcl(VyrAcl** head, VyrAcl** tail, const char* name, int isGroup, int deny) {
  if (name == nullptr || name[0] == '\0') return;
  auto* entry = static_cast<VyrAcl*>(KvoMemAlloc(sizeof(VyrAcl)));
  if (entry == nullptr) return;
  entry->name = KvoStrDup(name);
  if (entry->name == nullptr) {
    KvoMemFree(entry);
    return;
  }
  entry->isGroup = isGroup != 0 ? 1 : 0;
  entry->deny = deny != 0 ? 1 : 0;
  if (*tail != nullptr) {
    (*tail)->next = entry;
  } else {
    *head = entry;
  }
  *tail = entry;
}

// Drops the value's content and the text extracted from it.
void ClearContent(VyrImportValue* value) {
  // Borrowed bytes, where ownsData is 0, are left to the caller.
  if ((value->type == VYR_VALUE_TEXT || value->type == VYR_VALUE_BINARY) && value->ownsData) {
    KvoMemFree(value->data.bytes);
  }
  if (value->type == VYR_VALUE_DATETIME && IsTextKind(value->data.datetimeKind)) {
    KvoMemFree(value->datetimeValue.text);
  }
  value->type = VYR_VALUE_UNSET;
  value->ownsData = 0;
  memset(&value->data, 0, sizeof(value->data));
  memset(&value->datetimeValue, 0, sizeof(value->datetimeValue));
  value->size = 0;
  // Every Set call goes through here, so setting new content also drops text already extracted.
  if (value->extractedText != nullptr) strbuf_destroy(value->extractedText);
  value->extractedText = nullptr;
}

// With copy set, size bytes are copied into a block one byte larger and owned by the value. A
// failed allocation leaves the value unset with size 0. Otherwise the pointer is borrowed and must
// stay valid until the value is cleared or deleted.
void SetBytes(VyrImportValue* value, VyrValueType type, const void* data, uint64_t size, int copy) {
  ClearContent(value);
  value->type = type;
  value->size = size;
  if (copy != 0 && data != nullptr) {
    char* bytes = static_cast<char*>(KvoMemAlloc(static_cast<size_t>(size) + 1));
    if (bytes == nullptr) {
      value->type = VYR_VALUE_UNSET;
      value->size = 0;
      return;
    }
    memcpy(bytes, data, static_cast<size_t>(size));
    value->data.bytes = bytes;
    value->ownsData = 1;
  } else {
    value->data.bytes = static_cast<char*>(const_cast<void*>(data));
  }
}

// Takes ownership of id and acpId and frees both on any failure. A null id means the caller's copy
// failed. HAS_ID and HAS_TIMESTAMP are set only for non-empty id and secondText.
VyrImportItem* NewItem(char* id, char* acpId, const char* secondText) {
  auto* item = static_cast<VyrImportItem*>(KvoMemAlloc(sizeof(VyrImportItem)));
  char* second = CopyOrEmpty(secondText);
  if (item == nullptr || id == nullptr || second == nullptr) {
    KvoMemFree(item);
    KvoMemFree(id);
    KvoMemFree(acpId);
    KvoMemFree(second);
    return nullptr;
  }
  item->id = id;
  item->acpId = acpId;
  item->secondText = second;
  item->changeKind = VYR_CHANGE_UPDATED;
  if (id[0] != '\0') item->flags |= VYR_ITEM_HAS_ID;
  if (second[0] != '\0') item->flags |= VYR_ITEM_HAS_TIMESTAMP;
  return item;
}

}  // namespace

KVO_API VyrImportItem* VyrImportItem_New(const char* id, const char* secondText) {
  return NewItem(CopyOrEmpty(id), nullptr, secondText);
}

KVO_API VyrImportItem* VyrImportItem_NewAcp(const char* acpId, const char* secondText) {
  const char* given = acpId != nullptr ? acpId : "";
  char* acpCopy = KvoStrDup(given);
  if (acpCopy == nullptr) return nullptr;
  // id gets the UTF-8 form, while the ANSI original stays in acpId, so VyrImportItem_GetAcpId
  // returns it without converting back.
  return NewItem(Converted(given, true), acpCopy, secondText);
}

KVO_API void VyrImportItem_Delete(VyrImportItem* item) {
  if (item == nullptr) return;
  FreeProperties(item->properties);
  for (VyrImportValue* value = item->valueHead; value != nullptr;) {
    VyrImportValue* next = value->next;
    VyrImportValue_Delete(value);
    value = next;
  }
  for (VyrItemLink* link = item->linkHead; link != nullptr;) {
    VyrItemLink* next = link->next;
    VyrItemLink_Delete(link);
    link = next;
  }
  FreeAcl(item->aclHead);
  FreeAcl(item->orvoAclHead);
  ClearTimestamp(&item->timestamp);
  ClearTimestamp(&item->expiry);
  KvoMemFree(item->id);
  KvoMemFree(item->oldId);
  KvoMemFree(item->secondText);
  KvoMemFree(item->acpId);
  KvoMemFree(item->acpOldId);
  KvoMemFree(item);
}

KVO_API const char* VyrImportItem_GetAcpId(VyrImportItem* item) {
  if (item == nullptr) return nullptr;
  // The ANSI form is made on first request and cached in acpId, to be freed with the item. If
  // conversion yields null, the UTF-8 id is returned instead.
  if (item->acpId == nullptr && item->id != nullptr) item->acpId = Converted(item->id, false);
  return item->acpId != nullptr ? item->acpId : item->id;
}

KVO_API const char* VyrImportItem_GetAcpOldid(VyrImportItem* item) {
  if (item == nullptr || item->oldId == nullptr) return nullptr;
  if (item->acpOldId == nullptr) item->acpOldId = Converted(item->oldId, false);
  return item->acpOldId != nullptr ? item->acpOldId : item->oldId;
}

// Both forms are replaced only when both copies succeed, so oldId and acpOldId always change
// together. Null is stored as "".
KVO_API void VyrImportItem_SetAcpOldid(VyrImportItem* item, const char* acpOldId) {
  if (item == nullptr) return;
  const char* given = acpOldId != nullptr ? acpOldId : "";
  char* acpCopy = KvoStrDup(given);
  char* utf8 = Converted(given, true);
  if (acpCopy == nullptr || utf8 == nullptr) {
    KvoMemFree(acpCopy);
    KvoMemFree(utf8);
    return;
  }
  KvoMemFree(item->acpOldId);
  KvoMemFree(item->oldId);
  item->acpOldId = acpCopy;
  item->oldId = utf8;
}

KVO_API void VyrImportItem_AddValue(VyrImportItem* item, VyrImportValue* value) {
  if (item == nullptr || value == nullptr) return;
  // next is reset and the value is owned by the item from here on, freed in VyrImportItem_Delete,
  // so it must not sit in another list.
  value->next = nullptr;
  if (item->valueTail != nullptr) {
    item->valueTail->next = value;
  } else {
    item->valueHead = value;
  }
  item->valueTail = value;
  item->flags |= VYR_ITEM_HAS_VALUES;
}

KVO_API void VyrImportItem_AddProperty(VyrImportItem* item, const char* name, const char* value) {
  if (item == nullptr || name == nullptr || value == nullptr) return;
  VyrProperty* before = item->properties;
  PrependProperty(&item->properties, name, value, -1);
  // The flag is set only if a property was actually added, since PrependProperty fails without
  // reporting.
  if (item->properties != before) item->flags |= VYR_ITEM_HAS_PROPERTIES;
}

KVO_API void VyrImportItem_AddLink(VyrImportItem* item, const char* link, int ignored) {
  if (item == nullptr || link == nullptr) return;
  auto* entry = static_cast<VyrItemLink*>(KvoMemAlloc(sizeof(VyrItemLink)));
  if (entry == nullptr) return;
  entry->link = KvoStrDup(link);
  if (entry->link == nullptr) {
    KvoMemFree(entry);
    return;
  }
  entry->ignored = ignored != 0 ? 1 : 0;
  if (item->linkTail != nullptr) {
    item->linkTail->next = entry;
  } else {
    item->linkHead = entry;
  }
  item->linkTail = entry;
  item->flags |= VYR_ITEM_HAS_LINKS;
}

KVO_API void VyrImportItem_AddAcl(VyrImportItem* item, const char* name, int isGroup, int deny) {
  if (item == nullptr) return;
  AppendAcl(&item->aclHead, &item->aclTail, name, isGroup, deny);
}

KVO_API void VyrImportItem_AddOrvoAcl(VyrImportItem* item, const char* name, int isGroup, int deny) {
  if (item == nullptr) return;
  AppendAcl(&item->orvoAclHead, &item->orvoAclTail, name, isGroup, deny);
}

// The variadic argument must be a uint64_t after VYR_TIME_SECONDS and a const char* after a text
// kind. va_arg reads exactly that type.
KVO_API void VyrTimestamp_Set(VyrTimestamp* timestamp, int kind, ...) {
  if (timestamp == nullptr) return;
  va_list args;
  va_start(args, kind);
  SetTimestamp(timestamp, kind, args);
  va_end(args);
}

KVO_API VyrImportValue* VyrImportValue_New(const char* name) {
  auto* value = static_cast<VyrImportValue*>(KvoMemAlloc(sizeof(VyrImportValue)));
  if (value == nullptr) return nullptr;
  value->name = CopyOrEmpty(name);
  if (value->name == nullptr) {
    KvoMemFree(value);
    return nullptr;
  }
  return value;
}

KVO_API void VyrImportValue_Delete(VyrImportValue* value) {
  if (value == nullptr) return;
  ClearContent(value);
  FreeProperties(value->properties);
  FreeProperties(value->mappedProperties);
  KvoMemFree(value->name);
  KvoMemFree(value);
}

KVO_API void VyrImportValue_AddProperty(VyrImportValue* value, const char* name, const char* data, int length) {
  if (value == nullptr) return;
  PrependProperty(&value->properties, name, data, length);
}

KVO_API void VyrImportValue_AddMappedProperty(VyrImportValue* value, const char* field, const char* data, int length) {
  if (value == nullptr) return;
  PrependProperty(&value->mappedProperties, field, data, length);
}

KVO_API void VyrImportValue_SetBinary(VyrImportValue* value, const void* data, uint64_t size, int copy) {
  if (value == nullptr) return;
  SetBytes(value, VYR_VALUE_BINARY, data, size, copy);
}

KVO_API void VyrImportValue_SetText(VyrImportValue* value, const char* data, uint64_t size, int copy) {
  if (value == nullptr) return;
  SetBytes(value, VYR_VALUE_TEXT, data, size, copy);
}

KVO_API void VyrImportValue_SetInt(VyrImportValue* value, int number) {
  if (value == nullptr) return;
  ClearContent(value);
  value->type = VYR_VALUE_INT;
  value->data.intValue = number;
  value->size = 4;
}

KVO_API void VyrImportValue_SetNum(VyrImportValue* value, double number) {
  if (value == nullptr) return;
  ClearContent(value);
  value->type = VYR_VALUE_NUM;
  value->data.numValue = number;
  value->size = 8;
}

KVO_API void VyrImportValue_SetDatetime(VyrImportValue* value, int kind, ...) {
  if (value == nullptr) return;
  ClearContent(value);
  value->type = VYR_VALUE_DATETIME;
  value->size = 16;
  // The kind is stored even when unknown, but only seconds and the text kinds read a value. A
  // failed text copy drops the kind to VYR_TIME_NONE, so ClearContent frees nothing.
  value->data.datetimeKind = kind >= 0 ? static_cast<uint32_t>(kind) : 0;
  va_list args;
  va_start(args, kind);
  if (kind == static_cast<int>(VYR_TIME_SECONDS)) {
    value->datetimeValue.seconds = va_arg(args, uint64_t);
  } else if (kind >= 0 && IsTextKind(static_cast<uint32_t>(kind))) {
    value->datetimeValue.text = CopyOrEmpty(va_arg(args, const char*));
    if (value->datetimeValue.text == nullptr) value->data.datetimeKind = VYR_TIME_NONE;
  }
  va_end(args);
}

KVO_API void VyrImportValue_AppendExtractedText(VyrImportValue* value, const char* data, int length) {
  if (value == nullptr || data == nullptr) return;
  // A negative length measures data up to its NUL. The buffer is created on first use, and if
  // creation fails this call appends nothing.
  if (length < 0) length = static_cast<int>(strlen(data));
  if (value->extractedText == nullptr) {
    value->extractedText = strbuf_create(kExtractedTextBlock, nullptr);
    if (value->extractedText == nullptr) return;
  }
  strbuf_append(value->extractedText, data, length);
}

// One routine under both names: the entries have the same shape up front.
KVO_API void VyrAcl_Delete(VyrAcl* entry) {
  if (entry == nullptr) return;
  KvoMemFree(entry->name);
  KvoMemFree(entry);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"
// VyrImportItem_Delete frees every link through this name, which runs VyrAcl_Delete: the first
// pointer field, then the block.
extern "C" __attribute__((visibility("default"), alias("VyrAcl_Delete"))) void VyrItemLink_Delete(VyrItemLink* entry);
#pragma GCC diagnostic pop
