// The registry record: login, store selection with the design check,
// indexing, the field check, and itemstore's last error.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "baselib/config.h"
#include "baselib/memory.h"
#include "baselib_internal/last_error_record.h"
#include "record_io.h"
#include "registry_state.h"

namespace itemstore {
namespace {

// The store used from Initialize until VyrRegistry_OpenLocal selects another.
constexpr const char* kDefaultStore = "ORVOQEL";
// The longest store name IsPlainStoreName accepts.
constexpr size_t kMaxStoreName = 64;
// Passed to VykIndex for an indexing run that happens now.
constexpr int kIndexNow = -17;
// Passed to VykBatchLoadIndex for a background job.
constexpr int kBatchIndexJob = 2;

// One last-error record for the whole process, shared by every registry. Each report overwrites
// it, and each success that calls ClearRegistryError empties it.
baselib::LastErrorRecord g_lastError;

// Formats the message into a fixed buffer, so longer text is cut, and logs it as a warning or an
// error in the context "itemstore" when a logger exists. It then stores code and text as the last
// error, with or without a logger.
int Report(VyrRegistry* registry, bool warning, int code, const char* format, va_list args) {
  char text[baselib::kErrorFormatSize] = "";
  vsnprintf(text, sizeof text, format, args);
  if (registry != nullptr && registry->logger != nullptr) {
    if (warning) {
      Logger_LogWarning(registry->logger, "itemstore", code, "%s", text);
    } else {
      Logger_LogError(registry->logger, "itemstore", code, "%s", text);
    }
  }
  return g_lastError.store(code, text);
}

const char* EntryValue(ConfigSection* section, const char* key) {
  ConfigEntry* entry = Config_GetEntry(section, key);
  return entry != nullptr ? entry->value : nullptr;
}

// Indexing is on when the value is missing or empty or starts with T, t, Y or y. For example "yes"
// and "True" turn it on, while "no", "0" and "false" turn it off.
bool IndexAfterImportOn(const char* value) {
  return value == nullptr || value[0] == '\0' || strchr("TtYy", value[0]) != nullptr;
}

}  // namespace

// The design fields in DesignField order: entry i names the field whose number, flags and index
// state CheckDesign puts in registry->fields[i].
const char* const kDesignFieldNames[kDesignFieldCount] = {
    "I_KEY",          "I_ID",         "I_TIMESTAMP_D",  "I_TIMESTAMP_T",  "I_TIMESTAMP_I",   "I_CHECKSUM",
    "I_EXPIRES_D",    "I_EXPIRES_T",  "I_EXPIRES_I",    "I_ACL_USERS",    "I_ACL_GROUPS",    "I_ACL_NOUSERS",
    "I_ACL_NOGROUPS", "I_OACL_USERS", "I_OACL_GROUPS",  "I_OACL_NOUSERS", "I_OACL_NOGROUPS", "I_PROPNAME",
    "I_PROPVALUE",    "I_LINKS",      "I_IGNOREDLINKS", "C_CONNECTOR",    "C_DATASOURCE",    "C_PROPNAME",
    "C_PROPVALUE",    "V_ID",         "V_TYPE",         "V_BINARY",       "V_TEXT",          "V_PROPNAME",
    "V_PROPVALUE",    "X_TEXT",       "X_PROPNAME",     "X_PROPVALUE",    "X_KEYWORDS",      "X_METANAME",
    "X_METAVALUE",    "X_AUTHOR",     "X_TITLE",        "X_SUBJECT",      "X_DESCRIPTION"};

// The runtime reports success with an odd status.
bool Succeeded(int status) {
  return odd(status) != 0;
}

// Fetches the runtime's text for status, clamps the returned length into the buffer and cuts at
// the first NUL. For example a reported length of 300 with a buffer of 256 keeps at most 255
// chars. An empty text becomes "(unknown error #N)".
std::string RuntimeText(int status, size_t bufferSize) {
  std::string buffer(bufferSize, '\0');
  int length = static_cast<int>(bufferSize);
  VykMessage(status, buffer.data(), &length);
  if (length < 0) length = 0;
  if (static_cast<size_t>(length) >= bufferSize) length = static_cast<int>(bufferSize) - 1;
  buffer.resize(static_cast<size_t>(length));
  buffer.resize(strlen(buffer.c_str()));
  if (buffer.empty()) return "(unknown error #" + std::to_string(status) + ")";
  return buffer;
}

int ReportError(VyrRegistry* registry, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Report(registry, false, code, format, args);
  va_end(args);
  return result;
}

int ReportWarning(VyrRegistry* registry, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Report(registry, true, code, format, args);
  va_end(args);
  return result;
}

void ClearRegistryError() {
  g_lastError.clear();
}

// Accepts 1 to 64 ASCII letters, digits and underscores. For example "items_2" passes, while "a-b"
// and "" fail.
bool IsPlainStoreName(const char* name) {
  size_t length = strlen(name);
  if (length == 0 || length > kMaxStoreName) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

int FieldNumber(const VyrRegistry* registry, DesignField field) {
  return registry->fields[field].number;
}

// Queries the session's date format once per registry and serves the cached value after that.
const SessionDateFormat& DateFormatOf(VyrRegistry* registry) {
  if (!registry->dateFormatKnown) {
    registry->dateFormat = QuerySessionDateFormat();
    registry->dateFormatKnown = true;
  }
  return registry->dateFormat;
}

// Resets the field slots and both flags first, so a failed check leaves no stale numbers and
// EnsureDesign runs the check again. The store counts as compatible when its design says so or
// when every named field has a positive number.
int CheckDesign(VyrRegistry* registry) {
  memset(registry->fields, 0, sizeof registry->fields);
  registry->compatible = 0;
  registry->designChecked = false;
  VykDesign design = nullptr;
  int status = VykGetBaseDesign(registry->storeName, 1, &design);
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_STORE_ERROR, "Unable open database %s: %s", registry->storeName,
                       RuntimeText(status, 256).c_str());
  }
  int compatible = 0;
  // A failed property read counts as not compatible.
  if (!Succeeded(VykGetBaseProperty(design, VYK_BASE_PROP_COMPATIBLE, &compatible))) compatible = 0;
  bool all = true;
  for (int i = 0; i < kDesignFieldCount; ++i) {
    VykField field = nullptr;
    if (Succeeded(VykGetBaseField(design, kDesignFieldNames[i], &field))) {
      FieldSlot& slot = registry->fields[i];
      // The statuses of these reads are not checked; a number that stays at 0 from the reset
      // counts the field as missing.
      VykGetFieldProperty(field, VYK_FIELD_PROP_NUMBER, &slot.number);
      VykGetFieldProperty(field, VYK_FIELD_PROP_FLAGS, &slot.flags);
      VykGetFieldProperty(field, VYK_FIELD_PROP_INDEXED, &slot.indexed);
      VykCloseBaseField(&field);
    }
    if (registry->fields[i].number <= 0) all = false;
  }
  VykCloseBaseDesign(&design);
  // Either condition is enough: a store the design marks compatible passes even with fields
  // missing.
  registry->compatible = compatible != 0 || all ? 1 : 0;
  if (!registry->compatible) {
    return ReportError(registry, VYR_REGISTRY_STORE_ERROR, "Not a Orvoqel compatible database %s: %s",
                       registry->storeName, "");
  }
  registry->designChecked = true;
  return 0;
}

// Runs the design check only until it has once succeeded for the current store.
int EnsureDesign(VyrRegistry* registry) {
  return registry->designChecked ? 0 : CheckDesign(registry);
}

}  // namespace itemstore

using namespace itemstore;

KVO_API VyrRegistry* VyrRegistry_Initialize(const char* configPath, Logger* logger) {
  Config* config = configPath != nullptr ? Config_Open(configPath) : nullptr;
  ConfigSection* root = config != nullptr ? Config_GetSection(config, "") : nullptr;
  const char* user = EntryValue(root, "RegistryUser");
  const char* password = EntryValue(root, "RegistryPass");
  // The user is checked first, so with both entries missing only the user is reported.
  const char* missing = user == nullptr       ? "No RegistryUser specified in the configuration file"
                        : password == nullptr ? "No RegistryPass specified in the configuration file"
                                              : nullptr;
  if (missing != nullptr) {
    if (logger != nullptr) Logger_LogError(logger, "VyrRegistry_Initialize", VYR_REGISTRY_LOGIN_ERROR, "%s", missing);
    // A zeroed registry that carries only the logger, so Report can log and record the error
    // without a real registry.
    VyrRegistry reporter{};
    reporter.logger = logger;
    ReportError(&reporter, VYR_REGISTRY_LOGIN_ERROR, "%s", missing);
    if (config != nullptr) Config_Close(config);
    return nullptr;
  }
  const char* indexValue = EntryValue(root, "IndexAfterImport");
  bool indexAfterImport = IndexAfterImportOn(indexValue);
  // Copied before the configuration is closed, because the warning below uses the text after
  // Config_Close.
  std::string indexText = indexValue != nullptr ? indexValue : "";
  int status = VykStartOrvo(user, password, 0, 4096);
  Config_Close(config);  // the password goes with it
  if (!Succeeded(status)) {
    std::string text = RuntimeText(status, 1024);
    // When the runtime has no text for the status, the message says "(unknown)".
    if (text.rfind("(unknown error", 0) == 0) text = "(unknown)";
    if (logger != nullptr) {
      Logger_LogError(logger, "VyrRegistry_Initialize", VYR_REGISTRY_LOGIN_ERROR,
                      "Error #%d logging in to the storage manager: %s", status, text.c_str());
    }
    VyrRegistry reporter{};
    reporter.logger = logger;
    ReportError(&reporter, VYR_REGISTRY_LOGIN_ERROR, "Error #%d logging in to the storage manager: %s", status,
                text.c_str());
    return nullptr;
  }
  // The runtime version is logged only above log level 3.
  if (logger != nullptr && Logger_GetLogLevel(logger) > 3) {
    char version[1024] = "";
    int length = 1023;
    if (Succeeded(VykVersion(version, &length)) && length > 0) {
      // Cuts the text at the returned length, or at 1023, so it is terminated.
      version[length < 1023 ? length : 1023] = '\0';
      Logger_LogInfo(logger, "itemstore", "Storage manager using Orvosystem version %s", version);
    }
  }
  auto* registry = new (std::nothrow) VyrRegistry();
  if (registry == nullptr) {
    // Undoes the login just made, since no registry will exist to do it later.
    VykStopOrvo(0);
    return nullptr;
  }
  registry->storeName = KvoStrDup(kDefaultStore);
  // Kept so Uninitialize stops the runtime only after a login that succeeded, which is an odd
  // status.
  registry->loginStatus = static_cast<uint32_t>(status);
  registry->logger = logger;
  registry->indexAfterImport = indexAfterImport ? 1 : 0;
  if (!indexAfterImport) ReportWarning(registry, 0, "IndexAfterImport=\"%s\" (disabled)", indexText.c_str());
  // A failed copy of the store name takes the full teardown, which also stops the runtime.
  if (registry->storeName == nullptr) {
    VyrRegistry_Uninitialize(registry);
    return nullptr;
  }
  // Also clears the IndexAfterImport warning stored just above, so a new registry starts with no
  // last error.
  ClearRegistryError();
  return registry;
}

KVO_API void VyrRegistry_Uninitialize(VyrRegistry* registry) {
  if (registry == nullptr) return;
  // Stops the runtime only when the stored login status is a success.
  if (odd(registry->loginStatus)) VykStopOrvo(0);
  KvoMemFree(registry->storeName);
  delete registry;
}

KVO_API int VyrRegistry_OpenLocal(VyrRegistry* registry, const char* store, int storeCopy) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  // An empty or null name keeps the current store and its design state and reports success.
  if (store == nullptr || store[0] == '\0') return 0;
  // A store name reaches the runtime and its command lines: plain names only.
  if (!IsPlainStoreName(store)) {
    return ReportError(registry, VYR_REGISTRY_STORE_ERROR, "Unable open database %s: %s", store,
                       "a store name has 1 to 64 letters, digits or underscores");
  }
  // The new name is copied before the old one is freed, so a failed copy keeps the old store.
  char* copy = KvoStrDup(store);
  if (copy == nullptr)
    return ReportError(registry, VYR_REGISTRY_STORE_ERROR, "Unable open database %s: %s", store, "out of memory");
  KvoMemFree(registry->storeName);
  registry->storeName = copy;
  registry->storeCopy = storeCopy;
  // Search sets are dropped whenever the store changes.
  registry->searches.clear();
  // The design is checked on every call, even when the name is the same.
  int result = CheckDesign(registry);
  if (result == 0) ClearRegistryError();
  return result;
}

KVO_API int VyrRegistry_CheckField(VyrRegistry* registry, const char* name, int* number, int* type, int* flags) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  char store[65] = "";
  char field[65] = "";
  // Store and field name are copied into 64-char buffers, so longer names are cut.
  snprintf(store, sizeof store, "%s", registry->storeName);
  snprintf(field, sizeof field, "%s", name != nullptr ? name : "");
  RecordControl control;
  int status = control.create(store, VYK_MODE_READ);
  // number, type and flags are filled by VykCheckField only once the control is open.
  if (Succeeded(status)) status = VykCheckField(control.record(), field, number, type, flags);
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_FIELD_ERROR, "Error checking field: %s",
                       RuntimeText(status, 256).c_str());
  }
  ClearRegistryError();
  return 0;
}

KVO_API int VyrRegistry_Index(VyrRegistry* registry, int batch) {
  // A null registry is recorded as the last error without being logged.
  if (registry == nullptr) return g_lastError.store(VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  // With IndexAfterImport off, the request is logged and reported as success, and nothing is
  // indexed.
  if (!registry->indexAfterImport) {
    if (registry->logger != nullptr) {
      Logger_LogInfo(registry->logger, "VyrRegistry_PutItem",
                     "Indexing requested for %s but IndexAfterImport is disabled", registry->storeName);
    }
    return 0;
  }
  // A non-zero batch starts a background job; 0 indexes the store now.
  int status = batch != 0 ? VykBatchLoadIndex(kBatchIndexJob, registry->storeName, "")
                          : VykIndex(registry->storeName, kIndexNow);
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_FIELD_ERROR, "Error indexing %s: %s", registry->storeName,
                       RuntimeText(status, 256).c_str());
  }
  ClearRegistryError();
  return 0;
}
