// The registry record, its field table and the helpers its operations share.
#ifndef ITEMSTORE_REGISTRY_STATE_H
#define ITEMSTORE_REGISTRY_STATE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "baselib/logging.h"
#include "itemstore/item_registry.h"
#include "norbrtl64/norbrtl.h"
#include "store_dates.h"

namespace itemstore {

// The design fields the registry writes or checks, in table order.
enum DesignField : int {
  I_KEY,
  I_ID,
  I_TIMESTAMP_D,
  I_TIMESTAMP_T,
  I_TIMESTAMP_I,
  I_CHECKSUM,
  I_EXPIRES_D,
  I_EXPIRES_T,
  I_EXPIRES_I,
  I_ACL_USERS,
  I_ACL_GROUPS,
  I_ACL_NOUSERS,
  I_ACL_NOGROUPS,
  I_OACL_USERS,
  I_OACL_GROUPS,
  I_OACL_NOUSERS,
  I_OACL_NOGROUPS,
  I_PROPNAME,
  I_PROPVALUE,
  I_LINKS,
  I_IGNOREDLINKS,
  C_CONNECTOR,
  C_DATASOURCE,
  C_PROPNAME,
  C_PROPVALUE,
  V_ID,
  V_TYPE,
  V_BINARY,
  V_TEXT,
  V_PROPNAME,
  V_PROPVALUE,
  X_TEXT,
  X_PROPNAME,
  X_PROPVALUE,
  X_KEYWORDS,
  X_METANAME,
  X_METAVALUE,
  X_AUTHOR,
  X_TITLE,
  X_SUBJECT,
  X_DESCRIPTION,
  kDesignFieldCount
};
extern const char* const kDesignFieldNames[kDesignFieldCount];

struct FieldSlot {
  int32_t number;  // 0: not in the design
  int32_t flags;
  int32_t indexed;
};

// The records of a search, filtered to the exact connector, data source and id.
using SearchHits = std::vector<int>;

}  // namespace itemstore

struct VyrRegistry {
  char* storeName = nullptr;
  int32_t compatible = 0;
  itemstore::FieldSlot fields[itemstore::kDesignFieldCount] = {};
  int32_t storeCopy = 0;
  int32_t indexAfterImport = 0;
  uint32_t loginStatus = 0;
  Logger* logger = nullptr;
  // Beside the record's fields: whether the design was read, the session's
  // date format once asked, and the filtered hits of the open searches.
  bool designChecked = false;
  bool dateFormatKnown = false;
  itemstore::SessionDateFormat dateFormat;
  std::map<int, itemstore::SearchHits> searches;
};

namespace itemstore {

bool Succeeded(int status);
// The runtime's text for a status; "(unknown error #n)" when it has none.
std::string RuntimeText(int status, size_t bufferSize = 1024);

// Log in the context "itemstore" and store as the last error; returns code.
int ReportError(VyrRegistry* registry, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int ReportWarning(VyrRegistry* registry, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void ClearRegistryError();

// Reads the design into the field table; 0 or 1009.
int CheckDesign(VyrRegistry* registry);
// The design read when OpenLocal has not read it yet; 0 or 1009.
int EnsureDesign(VyrRegistry* registry);
int FieldNumber(const VyrRegistry* registry, DesignField field);

// Store names are plain names: letters, digits and "_", 1 to 64 bytes.
bool IsPlainStoreName(const char* name);

const SessionDateFormat& DateFormatOf(VyrRegistry* registry);

}  // namespace itemstore

#endif
