// The import item: what a connector delivers for one document of a data
// source and what the registry stores. Connectors build items with the
// functions below and may set a few fields directly; the engine and the
// registry read the fields directly, so their order is part of the interface.
//
// Every block of these records comes from baselib's process heap
// (KvoMemAlloc/KvoStrDup, freed with KvoMemFree), so any library may free
// what another allocated. An item returned by a connector belongs to its
// caller, who frees it with VyrImportItem_Delete; values and list entries
// belong to their item.
#ifndef CONNECTORBASE_IMPORT_ITEM_H
#define CONNECTORBASE_IMPORT_ITEM_H

#include <stdint.h>

#include "baselib/export.h"
#include "baselib/strbuf.h"

// VyrChangeKind: what happened to the item.
typedef uint32_t VyrChangeKind;
#define VYR_CHANGE_UPDATED 0u  // new or changed; every item of a scan
#define VYR_CHANGE_DELETED 1u
#define VYR_CHANGE_RENAMED 2u  // oldId holds the previous id

// VyrItemFlags: bits of the item's flags.
typedef uint64_t VyrItemFlags;
#define VYR_ITEM_HAS_ID 0x1ull
#define VYR_ITEM_HAS_TIMESTAMP 0x2ull
#define VYR_ITEM_HAS_PROPERTIES 0x4ull
#define VYR_ITEM_HAS_VALUES 0x8ull  // loaded: the engine does not call LoadItem
#define VYR_ITEM_HAS_LINKS 0x10ull
#define VYR_ITEM_NO_EXTRACTION 0x20ull

// VyrTimestampKind.
typedef uint32_t VyrTimestampKind;
#define VYR_TIME_NONE 0u
#define VYR_TIME_SECONDS 1u   // seconds since 1970 UTC
#define VYR_TIME_TEXT 2u      // RFC 2822 or ISO 8601 text
#define VYR_TIME_ISO_TEXT 3u  // the same, as the folder connector writes it

// VyrValueType.
typedef uint32_t VyrValueType;
#define VYR_VALUE_UNSET 0u
#define VYR_VALUE_TEXT 1u
#define VYR_VALUE_BINARY 2u
#define VYR_VALUE_INT 3u
#define VYR_VALUE_NUM 4u
#define VYR_VALUE_DATETIME 5u

typedef struct VyrTimestamp {
  VyrTimestampKind kind;
  union {
    uint64_t seconds;  // kind 1
    char* text;        // kinds 2 and 3, owned
  } value;
} VyrTimestamp;

typedef struct VyrProperty {
  char* name;
  char* value;
  struct VyrProperty* next;
} VyrProperty;

typedef struct VyrAcl {
  char* name;  // user or group name
  uint32_t isGroup;
  uint32_t deny;  // 0: allow
  struct VyrAcl* next;
} VyrAcl;

typedef struct VyrItemLink {
  char* link;
  uint32_t ignored;
  struct VyrItemLink* next;
} VyrItemLink;

typedef struct VyrImportValue {
  char* name;  // the registry finds the value's part by it, without regard to case
  VyrValueType type;
  union {
    char* bytes;  // text and binary
    int32_t intValue;
    double numValue;
    VyrTimestampKind datetimeKind;
  } data;
  union {
    uint64_t seconds;  // datetime of kind 1
    char* text;        // datetime of kinds 2 and 3, owned
  } datetimeValue;
  uint64_t size;                  // bytes of data: as given, 4, 8 or 16
  uint32_t ownsData;              // 1: the value frees the bytes of a text or binary value
  strbuf* extractedText;          // filled by the engine; null until then
  VyrProperty* properties;        // document properties, the last added first
  VyrProperty* mappedProperties;  // database field and text, the last added first
  struct VyrImportValue* next;
} VyrImportValue;

typedef struct VyrImportItem {
  char* id;     // UTF-8
  char* oldId;  // previous id of a renamed item, UTF-8; null until set
  char* acpId;  // made by VyrImportItem_GetAcpId
  char* acpOldId;
  VyrChangeKind changeKind;
  uint32_t container;  // 1: the item stands for a folder
  VyrTimestamp timestamp;
  VyrTimestamp expiry;
  char* secondText;
  VyrItemFlags flags;
  uint64_t checksum;        // 0: none
  VyrProperty* properties;  // the last added first
  VyrAcl* aclHead;          // operating-system access list, in the order added
  VyrAcl* aclTail;
  VyrAcl* orvoAclHead;  // the database's own access list
  VyrAcl* orvoAclTail;
  VyrImportValue* valueHead;  // in the order added
  VyrImportValue* valueTail;
  VyrItemLink* linkHead;  // in the order added
  VyrItemLink* linkTail;
} VyrImportItem;

// A null record argument makes each function do nothing (or return null).
KVO_API VyrImportItem* VyrImportItem_New(const char* id, const char* secondText);
KVO_API VyrImportItem* VyrImportItem_NewAcp(const char* acpId, const char* secondText);
KVO_API void VyrImportItem_Delete(VyrImportItem* item);
KVO_API const char* VyrImportItem_GetAcpId(VyrImportItem* item);
KVO_API const char* VyrImportItem_GetAcpOldid(VyrImportItem* item);
KVO_API void VyrImportItem_SetAcpOldid(VyrImportItem* item, const char* acpOldId);
KVO_API void VyrImportItem_AddValue(VyrImportItem* item, VyrImportValue* value);
KVO_API void VyrImportItem_AddProperty(VyrImportItem* item, const char* name, const char* value);
KVO_API void VyrImportItem_AddLink(VyrImportItem* item, const char* link, int ignored);
KVO_API void VyrImportItem_AddAcl(VyrImportItem* item, const char* name, int isGroup, int deny);
KVO_API void VyrImportItem_AddOrvoAcl(VyrImportItem* item, const char* name, int isGroup, int deny);

// kind 1: one uint64_t of seconds follows; kinds 2 and 3: one const char*.
// Prefer the typed helpers below.
KVO_API void VyrTimestamp_Set(VyrTimestamp* timestamp, int kind, ...);

KVO_API VyrImportValue* VyrImportValue_New(const char* name);
KVO_API void VyrImportValue_Delete(VyrImportValue* value);
// length below 0: data up to its NUL.
KVO_API void VyrImportValue_AddProperty(VyrImportValue* value, const char* name, const char* data, int length);
KVO_API void VyrImportValue_AddMappedProperty(VyrImportValue* value, const char* field, const char* data, int length);
// copy != 0: the value keeps its own copy; else it keeps the pointer, which
// the caller keeps alive while the value holds it.
KVO_API void VyrImportValue_SetBinary(VyrImportValue* value, const void* data, uint64_t size, int copy);
KVO_API void VyrImportValue_SetText(VyrImportValue* value, const char* data, uint64_t size, int copy);
KVO_API void VyrImportValue_SetInt(VyrImportValue* value, int number);
KVO_API void VyrImportValue_SetNum(VyrImportValue* value, double number);
// As VyrTimestamp_Set; prefer the typed helpers below.
KVO_API void VyrImportValue_SetDatetime(VyrImportValue* value, int kind, ...);
// length -1: data up to its NUL.
KVO_API void VyrImportValue_AppendExtractedText(VyrImportValue* value, const char* data, int length);
KVO_API void VyrAcl_Delete(VyrAcl* entry);
KVO_API void VyrItemLink_Delete(VyrItemLink* entry);

// Typed forms of the variadic setters: the argument's type is checked here
// rather than trusted to the kind.
static inline void VyrTimestamp_SetSeconds(VyrTimestamp* timestamp, uint64_t seconds) {
  VyrTimestamp_Set(timestamp, (int)VYR_TIME_SECONDS, seconds);
}
static inline void VyrTimestamp_SetText(VyrTimestamp* timestamp, int textKind, const char* text) {
  if (textKind == (int)VYR_TIME_TEXT || textKind == (int)VYR_TIME_ISO_TEXT) {
    VyrTimestamp_Set(timestamp, textKind, text);
  } else {
    VyrTimestamp_Set(timestamp, (int)VYR_TIME_NONE);
  }
}
static inline void VyrTimestamp_Clear(VyrTimestamp* timestamp) {
  VyrTimestamp_Set(timestamp, (int)VYR_TIME_NONE);
}
static inline void VyrImportValue_SetDatetimeSeconds(VyrImportValue* value, uint64_t seconds) {
  VyrImportValue_SetDatetime(value, (int)VYR_TIME_SECONDS, seconds);
}
static inline void VyrImportValue_SetDatetimeText(VyrImportValue* value, int textKind, const char* text) {
  if (textKind == (int)VYR_TIME_TEXT || textKind == (int)VYR_TIME_ISO_TEXT) {
    VyrImportValue_SetDatetime(value, textKind, text);
  } else {
    VyrImportValue_SetDatetime(value, (int)VYR_TIME_NONE);
  }
}

#endif
