// Reading, deleting and renaming one item's record, addressed by its name.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "baselib/memory.h"
#include "record_io.h"
#include "record_name.h"
#include "registry_read.h"
#include "registry_state.h"

namespace itemstore {
namespace {

// The first character must be a digit, which rejects "", " 5" and "-1" that strtoull would
// otherwise accept. The whole text must be read, so "12x" fails, and an overflow sets errno and
// fails. *out changes only on success.
bool ParseUnsigned(const char* text, uint64_t* out) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = value;
  return true;
}

// The record of name, checked to hold exactly this item; a status of the
// open, or VYK_NAME_FREE when the record holds another item.
int OpenOwnRecord(VyrRegistry* registry, RecordControl& control, const std::string& name, int mode,
                  const char* connector, const char* dataSource, const char* id) {
  // Only an existing record is checked; any other open status is returned unchanged.
  int status = OpenRecordByName(control, registry->storeName, name.c_str(), mode);
  if (status != VYK_NAME_EXISTS) return status;
  StoredOwner owner = ReadOwner(registry, control);
  // All three must match exactly. A record of this name that holds another item is reported as
  // VYK_NAME_FREE, so callers treat it as absent.
  return owner.id == id && owner.connector == connector && owner.dataSource == dataSource ? status : VYK_NAME_FREE;
}

std::string OpenFailureText(int status) {
  // VYK_NAME_FREE covers both a free name and a record of another item, hence one wording for
  // both.
  return status == VYK_NAME_FREE ? std::string("no record of this item") : RuntimeText(status);
}

// The stored item properties, in their stored order (the list holds the last
// added first); a pair that cannot be read is left out.
void ReadProperties(const VyrRegistry* registry, RecordControl& control, VyrImportItem* item) {
  const int nameField = FieldNumber(registry, I_PROPNAME);
  const int valueField = FieldNumber(registry, I_PROPVALUE);
  // Without both fields nothing is read, and the item's list stays as it was.
  if (nameField <= 0 || valueField <= 0) return;
  std::string name;
  std::string value;
  // Walks from the last subfield to the first: stored A, B, C are added as C, B, A, and the list
  // then reads A, B, C. A pair with an empty or unreadable name, or an unreadable value, is left
  // out.
  for (int i = control.count(nameField); i >= 1; --i) {
    if (control.read(nameField, i, name) && !name.empty() && control.read(valueField, i, value)) {
      VyrImportItem_AddProperty(item, name.c_str(), value.c_str());
    }
  }
}

}  // namespace

// Read results are not checked. A field that cannot be read stays empty, which matches no
// non-empty id, connector or data source.
StoredOwner ReadOwner(const VyrRegistry* registry, RecordControl& control) {
  StoredOwner owner;
  control.read(FieldNumber(registry, I_ID), 1, owner.id);
  control.read(FieldNumber(registry, C_CONNECTOR), 1, owner.connector);
  control.read(FieldNumber(registry, C_DATASOURCE), 1, owner.dataSource);
  return owner;
}

void ReadInto(const VyrRegistry* registry, RecordControl& control, VyrImportItem* item) {
  std::string text;
  // The stored id is taken only when the item has none. The old id is freed only after a copy was
  // made, so a failed copy keeps it.
  if ((item->id == nullptr || item->id[0] == '\0') && control.read(FieldNumber(registry, I_ID), 1, text)) {
    char* copy = KvoStrDup(text.c_str());
    if (copy != nullptr) {
      KvoMemFree(item->id);
      item->id = copy;
    }
  }
  // One variable serves the timestamp, expiry and checksum. Each use sits behind its own
  // successful read and parse, so a failed one never passes an earlier value on.
  uint64_t seconds = 0;
  if (control.read(FieldNumber(registry, I_TIMESTAMP_I), 1, text) && ParseUnsigned(text.c_str(), &seconds)) {
    VyrTimestamp_SetSeconds(&item->timestamp, seconds);
  }
  if (control.read(FieldNumber(registry, I_EXPIRES_I), 1, text) && ParseUnsigned(text.c_str(), &seconds)) {
    VyrTimestamp_SetSeconds(&item->expiry, seconds);
  }
  if (control.read(FieldNumber(registry, I_CHECKSUM), 1, text) && ParseUnsigned(text.c_str(), &seconds)) {
    item->checksum = seconds;
  }
  // Stored properties are read only into an item that has none, so properties given by the caller
  // are not mixed with stored ones.
  if (item->properties == nullptr) ReadProperties(registry, control, item);
}

// Opens the store in delete mode, loads the record by its number and deletes it. The first failing
// status is returned.
int DeleteRecordNumber(VyrRegistry* registry, int number) {
  RecordControl control;
  int status = control.create(registry->storeName, VYK_MODE_DELETE);
  if (Succeeded(status)) status = VykGetRecordInBase(control.record(), number);
  if (Succeeded(status)) status = VykDeleteRecordInBase(control.record());
  return status;
}

}  // namespace itemstore

using namespace itemstore;

KVO_API int VyrRegistry_GetItem(VyrRegistry* registry, VyrImportItem* item, int reserved, const char* connector,
                                const char* dataSource, const char* id) {
  (void)reserved;
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (item == nullptr || connector == nullptr || dataSource == nullptr || id == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_GettItem was called with invalid arguments");
  }
  int code = EnsureDesign(registry);
  if (code != 0) return code;
  RecordControl control;
  int status = OpenOwnRecord(registry, control, ItemRecordName(connector, dataSource, id), VYK_MODE_READ, connector,
                             dataSource, id);
  // A missing record, or one holding another item, is reported as a warning and returned as a read
  // error.
  if (status != VYK_NAME_EXISTS) {
    return ReportWarning(registry, VYR_REGISTRY_READ_ERROR,
                         "Unable to read record for item %s from %s datasource %s: %s", id, connector, dataSource,
                         OpenFailureText(status).c_str());
  }
  // The item takes the requested id before ReadInto, so ReadInto never replaces it with the stored
  // id.
  char* copy = KvoStrDup(id);
  if (copy != nullptr) {
    KvoMemFree(item->id);
    item->id = copy;
  }
  ReadInto(registry, control, item);
  ClearRegistryError();
  return 0;
}

KVO_API int VyrRegistry_DeleteItem(VyrRegistry* registry, const char* connector, const char* dataSource,
                                   const char* id) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (connector == nullptr || dataSource == nullptr || id == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_DeleteItem was called with invalid arguments");
  }
  int code = EnsureDesign(registry);
  if (code != 0) return code;
  RecordControl control;
  // The record is deleted only after OpenOwnRecord confirms it holds this item.
  int status = OpenOwnRecord(registry, control, ItemRecordName(connector, dataSource, id), VYK_MODE_DELETE, connector,
                             dataSource, id);
  if (status != VYK_NAME_EXISTS) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR,
                       "Unable to open record for deleteion - item %s from %s datasource %s: %s", id, connector,
                       dataSource, OpenFailureText(status).c_str());
  }
  status = VykDeleteRecordInBase(control.record());
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable delete record - item %s from %s datasource %s: %s",
                       id, connector, dataSource, RuntimeText(status).c_str());
  }
  ClearRegistryError();
  return 0;
}

// Renames by storing a copy of the old record under the new name and id, then deleting the old one
// by its number.
KVO_API int VyrRegistry_RenameItem(VyrRegistry* registry, VyrImportItem* item, const char* connector,
                                   const char* dataSource) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (item == nullptr || item->id == nullptr || item->oldId == nullptr || connector == nullptr ||
      dataSource == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_RenameItem was called with invalid arguments");
  }
  int code = EnsureDesign(registry);
  if (code != 0) return code;
  const char* oldId = item->oldId;
  std::string newName = ItemRecordName(connector, dataSource, item->id);
  std::string oldName = ItemRecordName(connector, dataSource, oldId);
  RecordControl control;
  int status = OpenOwnRecord(registry, control, oldName, VYK_MODE_UPDATE, connector, dataSource, oldId);
  if (status != VYK_NAME_EXISTS) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR,
                       "Unable to open record for rename - item %s from %s datasource %s for deletion: %s", oldId,
                       connector, dataSource, OpenFailureText(status).c_str());
  }
  // The new id goes into the loaded record before the copy is stored.
  status = control.write(FieldNumber(registry, I_ID), 1, item->id, strlen(item->id));
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                       "Unable to update record for rename - item %s from %s datasource %s for deletion: %s", oldId,
                       connector, dataSource, RuntimeText(status).c_str());
  }
  // The copy goes under a new number first; the old record is deleted only
  // once the copy is stored.
  int oldNumber = 0;
  char store[128] = "";
  int storeLength = sizeof store;
  char nameField[128] = "";
  int nameFieldLength = sizeof nameField;
  int nameFieldNumber = 0;
  int newNumber = 0;
  // Each step runs only if all before it succeeded: old record number, store name, VykSetBase with
  // VYK_MODE_MOVE, the store's name field and its number, then the new name.
  status = VykRecordInfo(control.record(), 1, nullptr, nullptr, &oldNumber);
  if (Succeeded(status)) status = VykRecordInfo(control.record(), 2, store, &storeLength, nullptr);
  if (Succeeded(status)) status = VykSetBase(control.record(), store, VYK_MODE_MOVE);
  // Info item 3 of the store gives a field name. VykCheckField resolves its number in the record,
  // and the new name is written there.
  if (Succeeded(status)) status = VykBaseInfo(store, 3, nameField, &nameFieldLength, &nameFieldNumber);
  if (Succeeded(status)) {
    int type = 0;
    int flags = 0;
    status = VykCheckField(control.record(), nameField, &nameFieldNumber, &type, &flags);
  }
  if (Succeeded(status)) status = control.write(nameFieldNumber, 1, newName);
  if (Succeeded(status)) {
    int taken = 0;
    // A free name continues. VYK_NAME_EXISTS stays a failure and is reported as "the new name is
    // taken".
    status = VykCheckRecordName(control.record(), newName.c_str(), &taken);
    if (status == VYK_NAME_FREE) status = VYK_OK;
  }
  if (Succeeded(status)) status = VykPutRecord(control.record());
  // The copy's number is needed only to delete the copy again if the old record cannot be deleted.
  if (Succeeded(status)) status = VykRecordInfo(control.record(), 1, nullptr, nullptr, &newNumber);
  if (!Succeeded(status)) {
    std::string reason = status == VYK_NAME_EXISTS ? std::string("the new name is taken") : RuntimeText(status);
    return ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                       "Unable to rename item %s from %s datasource %s for deletion: %s", oldId, connector, dataSource,
                       reason.c_str());
  }
  // The old record goes by the number saved before the put, since the control now refers to the
  // copy.
  int deleted = DeleteRecordNumber(registry, oldNumber);
  if (!Succeeded(deleted)) {
    // Two records of one item would be a doubled registry entry: the copy goes again.
    ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                "Unable to delete the record of item %s from %s datasource %s after its rename: %s", oldId, connector,
                dataSource, RuntimeText(deleted).c_str());
    // Deleting the copy leaves the old record as the item's single record. If that delete fails
    // too, both failures are reported and the first is returned.
    int undone = DeleteRecordNumber(registry, newNumber);
    if (!Succeeded(undone)) {
      ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                  "Unable to delete the renamed copy of item %s from %s datasource %s: %s", item->id, connector,
                  dataSource, RuntimeText(undone).c_str());
    }
    return ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                       "Unable to rename item %s from %s datasource %s for deletion: %s", oldId, connector, dataSource,
                       RuntimeText(deleted).c_str());
  }
  ClearRegistryError();
  return 0;
}

namespace {

// Carries the filter and the caller's callback through the runtime's void pointer to DeliverTimes.
struct TimesWalk {
  const char* connector;
  const char* dataSource;
  VyrRegistryTimesCallback callback;
  void* user;
};

// Values in the order of kTimesFields.
enum { kId, kConnector, kDataSource, kTimestamp, kExpiry, kTimesFieldCount };

// Called per record read. Records without an id, or of another connector or data source, are
// passed over. A timestamp or expiry that is absent or does not parse reaches the callback as 0.
int DeliverTimes(void* user, int, const char* const* values, const int* lengths) {
  auto* walk = static_cast<TimesWalk*>(user);
  // Byte comparison using the stored length: "ab" does not equal "abc", and case counts.
  auto equals = [&](int n, const char* text) {
    return values[n] != nullptr && static_cast<size_t>(lengths[n]) == strlen(text) &&
           memcmp(values[n], text, static_cast<size_t>(lengths[n])) == 0;
  };
  if (values[kId] == nullptr || !equals(kConnector, walk->connector) || !equals(kDataSource, walk->dataSource)) {
    return 0;
  }
  uint64_t timestamp = 0;
  uint64_t expiry = 0;
  if (values[kTimestamp] != nullptr) ParseUnsigned(values[kTimestamp], &timestamp);
  if (values[kExpiry] != nullptr) ParseUnsigned(values[kExpiry], &expiry);
  walk->callback(walk->user, values[kId], timestamp, expiry);
  return 0;
}

}  // namespace

KVO_API int VyrRegistry_ReadItemTimes(VyrRegistry* registry, const char* connector, const char* dataSource,
                                      VyrRegistryTimesCallback callback, void* user) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (connector == nullptr || dataSource == nullptr || callback == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_ReadItemTimes was called with invalid arguments");
  }
  int code = EnsureDesign(registry);
  if (code != 0) return code;
  // Order follows the enum, so values[kId] in DeliverTimes is the id field's value.
  const int fields[kTimesFieldCount] = {FieldNumber(registry, I_ID), FieldNumber(registry, C_CONNECTOR),
                                        FieldNumber(registry, C_DATASOURCE), FieldNumber(registry, I_TIMESTAMP_I),
                                        FieldNumber(registry, I_EXPIRES_I)};
  TimesWalk walk{connector, dataSource, callback, user};
  // Only the data source's records are read; a store without the field
  // holds no item of any data source.
  const int dataSourceField = fields[kDataSource];
  int status = VYK_OK;
  // Without a data-source field, no read is made and the call succeeds with no callbacks.
  if (dataSourceField > 0) {
    status =
        VykReadHeadFieldsWhere(registry->storeName, dataSourceField, dataSource, static_cast<int>(strlen(dataSource)),
                               fields, kTimesFieldCount, DeliverTimes, &walk);
  }
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to read the items of %s datasource %s: %s", connector,
                       dataSource, RuntimeText(status).c_str());
  }
  ClearRegistryError();
  return 0;
}
