// VyrRegistry_PutItem: the item's head, access lists and one record part per
// value, written in one put. A record is written whole or not at all.
#include <string.h>

#include <cinttypes>
#include <optional>
#include <string>
#include <vector>

#include "baselib_internal/ascii.h"
#include "record_io.h"
#include "record_name.h"
#include "registry_state.h"

namespace itemstore {
namespace {

// Upper bound on the PutOnce calls made by VyrRegistry_PutItem. Only a Retry outcome leads to
// another call, and three Retry results in a row end the put with the record-changed error text.
constexpr int kPutAttempts = 3;

// Why a put stopped: the runtime status and what was being written.
struct PutFailure {
  // Stays VYK_OK until Fail or a failed VykPutRecord sets it. Its runtime text opens the reason in
  // PutOnce's error report.
  int status = VYK_OK;
  // Label of the part being written, put in parentheses after the runtime text, for example "...
  // (checksum)".
  std::string what;
};

// Returns false so a caller can end a && or || chain with it. Each call overwrites the earlier
// cause, but the chains in PutOnce stop at the first false, so the first failure is the one kept.
bool Fail(PutFailure& failure, int status, std::string what) {
  failure.status = status;
  failure.what = std::move(what);
  return false;
}

// A write into a field the design lacks is skipped; any other failure stops
// the put.
bool Write(RecordControl& control, int field, int index, const char* bytes, size_t length, PutFailure& failure,
           const char* name) {
  // A field number of zero or less marks a field absent from the design. The write is skipped and
  // counts as success, so the chain in PutOnce goes on.
  if (field <= 0) return true;
  int status = control.write(field, index, bytes, length);
  // Fail runs only when the write did not succeed, and then makes the result false.
  return Succeeded(status) || Fail(failure, status, name);
}

bool Write(RecordControl& control, int field, int index, const std::string& text, PutFailure& failure,
           const char* name) {
  // Passes the string's own length, so bytes after an embedded zero are written too.
  return Write(control, field, index, text.data(), text.size(), failure, name);
}

bool Clear(RecordControl& control, int field, PutFailure& failure, const char* name) {
  // Same skip rule as Write: an absent field is left alone and counts as success.
  if (field <= 0) return true;
  int status = control.clear(field);
  return Succeeded(status) || Fail(failure, status, name);
}

// Name/value pairs: a stored name (compared without regard to case) gets the
// new value; a new name is appended; names no longer given stay.
bool FindOrAppend(RecordControl& control, int nameField, int valueField, const VyrProperty* list, PutFailure& failure,
                  const char* what) {
  // A missing name or value field, or an empty property list, leaves the record untouched and lets
  // the put go on.
  if (nameField <= 0 || valueField <= 0 || list == nullptr) return true;
  // The stored names, read once: subfield i is names[i - 1]; one that cannot
  // be read matches nothing.
  std::vector<std::optional<std::string>> names(static_cast<size_t>(control.count(nameField)));
  for (size_t i = 0; i < names.size(); ++i) {
    std::string stored;
    if (control.read(nameField, static_cast<int>(i) + 1, stored)) names[i] = std::move(stored);
  }
  for (const VyrProperty* p = list; p != nullptr; p = p->next) {
    // A pair with a null name or value is skipped, not failed.
    if (p->name == nullptr || p->value == nullptr) continue;
    int match = 0;
    // The first stored name that matches wins: with stored "Title" and "title", a property "TITLE"
    // updates subfield 1 only.
    for (size_t i = 0; i < names.size() && match == 0; ++i) {
      if (names[i] && baselib::equalsNoCase(*names[i], p->name)) match = static_cast<int>(i) + 1;
    }
    if (match == 0) {
      // The new name joins names, so a second property of the same name later in the list updates
      // this subfield instead of appending again. With 2 stored names, the first new name goes to
      // subfield 3.
      names.emplace_back(p->name);
      match = static_cast<int>(names.size());
      if (!Write(control, nameField, match, p->name, strlen(p->name), failure, what)) return false;
    }
    // The value goes to the same subfield number as its name, which keeps name i paired with value
    // i.
    if (!Write(control, valueField, match, p->value, strlen(p->value), failure, what)) return false;
  }
  return true;
}

// A mapped text joins its field unless the field holds it already (without
// regard to case, trailing white space dropped).
bool AddMappedText(RecordControl& control, int field, const char* text, PutFailure& failure) {
  // A copy, so trailing white space can be dropped: "Red \t" is compared and written as "Red".
  std::string value = text;
  while (!value.empty() && baselib::isWhiteSpace(static_cast<unsigned char>(value.back()))) value.pop_back();
  // Subfields are numbered from 1; a match with any of them returns without writing.
  int count = control.count(field);
  std::string stored;
  for (int i = 1; i <= count; ++i) {
    if (control.read(field, i, stored) && baselib::equalsNoCase(stored, value)) return true;
  }
  // Appended after the last stored subfield: with 2 stored texts the new one becomes subfield 3.
  return Write(control, field, count + 1, value, failure, "mapped property");
}

// Looks the field up by name in the record's design. The flags are zeroed first, and a failed
// check gives 0, which callers skip as no such field.
int MappedField(RecordControl& control, const char* name, int* flags) {
  int number = 0;
  int type = 0;
  *flags = 0;
  if (!Succeeded(VykCheckField(control.record(), name, &number, &type, flags))) return 0;
  return number;
}

bool WriteTimes(VyrRegistry* registry, RecordControl& control, const VyrTimestamp& time, DesignField date,
                DesignField clock, DesignField seconds, bool log, PutFailure& failure) {
  // Only a seconds-kind time is written. Any other kind leaves the stored fields unchanged and
  // counts as success.
  if (time.kind != VYR_TIME_SECONDS) return true;
  // PutOnce passes true for the item timestamp and false for the expiry, so only the timestamp is
  // logged.
  Logger* logger = log ? registry->logger : nullptr;
  if (logger != nullptr) {
    Logger_LogDebug(logger, "VyrRegistry_PutItem", "Assigning timestamp %llu",
                    static_cast<unsigned long long>(time.value.seconds));
  }
  // The same seconds go to three fields: the formatted date, the formatted time and the decimal
  // text, e.g. 12345 as "12345".
  std::string dateText = FormatStoreDate(time.value.seconds, DateFormatOf(registry));
  std::string timeText = FormatStoreTime(time.value.seconds);
  std::string decimal = std::to_string(time.value.seconds);
  // An empty formatted text skips its field, leaving the stored value there.
  if (!dateText.empty()) {
    if (logger != nullptr)
      Logger_LogDebug(logger, "VyrRegistry_PutItem", "Assigning timestamp date \"%s\"", dateText.c_str());
    if (!Write(control, FieldNumber(registry, date), 1, dateText, failure, "timestamp")) return false;
  }
  if (!timeText.empty()) {
    if (logger != nullptr)
      Logger_LogDebug(logger, "VyrRegistry_PutItem", "Assigning timestamp time \"%s\"", timeText.c_str());
    if (!Write(control, FieldNumber(registry, clock), 1, timeText, failure, "timestamp")) return false;
  }
  if (logger != nullptr) {
    Logger_LogDebug(logger, "VyrRegistry_PutItem", "Assigning timestamp as string \"%.*s\"",
                    static_cast<int>(decimal.size()), decimal.c_str());
  }
  // The decimal form is written whatever the formatting gave, and its result is the function's
  // result.
  return Write(control, FieldNumber(registry, seconds), 1, decimal, failure, "timestamp");
}

// Every entry of an access list, or the put fails: a record never silently
// loses its access lists.
bool WriteAcl(VyrRegistry* registry, RecordControl& control, const VyrAcl* list, const DesignField fields[4], bool orvo,
              const char* id, PutFailure& failure) {
  // Each list keeps its own next subfield, so entries of one kind are numbered 1, 2, 3 with no
  // gaps left by entries of other kinds.
  int next[4] = {1, 1, 1, 1};  // users, denied users, groups, denied groups
  // All four lists are emptied first, so entries no longer in the item's list are gone after the
  // put. The clear's status is not kept, hence VykRetCode for the failure.
  for (int i = 0; i < 4; ++i) {
    int field = FieldNumber(registry, fields[i]);
    if (field > 0 && !Succeeded(control.clear(field))) return Fail(failure, VykRetCode(), "access list");
  }
  for (const VyrAcl* entry = list; entry != nullptr; entry = entry->next) {
    // Entries with no name are skipped without failing.
    if (entry->name == nullptr || entry->name[0] == '\0') continue;
    // isGroup adds 2 and deny adds 1, matching the fields order: a denied group gives 3, the
    // denied-groups field.
    int kind = (entry->isGroup ? 2 : 0) + (entry->deny ? 1 : 0);
    int field = FieldNumber(registry, fields[kind]);
    // An entry whose list is absent from the design gets VYK_ERR_NO_FIELD and fails the put rather
    // than being dropped. next[kind] advances only when that list exists.
    int status = field > 0 ? control.write(field, next[kind]++, entry->name, strlen(entry->name)) : VYK_ERR_NO_FIELD;
    if (!Succeeded(status)) {
      Logger* logger = registry->logger;
      // The runtime text is logged as an error only at log level 2 or higher. The warning below is
      // logged whenever a logger is set, worded by orvo.
      if (logger != nullptr && Logger_GetLogLevel(logger) >= 2) {
        Logger_LogError(logger, "VyrRegistry_PutItem", status, "%s", RuntimeText(status).c_str());
      }
      if (logger != nullptr && orvo) {
        Logger_LogWarning(logger, "VyrRegistry_PutItem", status,
                          "Unable to set Orvo ACL for item %s (fields not found)", id);
      } else if (logger != nullptr) {
        Logger_LogWarning(logger, "VyrRegistry_PutItem", status, "Unable to set ACL for item %s (fields not found)",
                          id);
      }
      return Fail(failure, status, "access list");
    }
  }
  return true;
}

bool WriteValue(VyrRegistry* registry, RecordControl& control, const VyrImportValue* value, PutFailure& failure) {
  int partCount = 0;
  // The status is not checked. partCount stays 0 if the count fails, and the value is then written
  // to part 0 as a new value.
  VykPartCount(control.record(), &partCount);
  int idField = FieldNumber(registry, V_ID);
  int part = 0;
  std::string stored;
  // Stops at the first part whose id field equals the value's name without regard to case. A part
  // that cannot be selected is passed over.
  for (int p = 1; p <= partCount && part == 0; ++p) {
    if (Succeeded(control.selectPart(p)) && control.read(idField, 1, stored) &&
        baselib::equalsNoCase(stored, value->name)) {
      part = p;
    }
  }
  if (part == 0) {
    // No stored part carries this value's name. Part 0 is selected and the name is written to its
    // id field, which is what the search above matches on in a later put.
    int status = control.selectPart(0);
    if (!Succeeded(status)) return Fail(failure, status, "value part");
    if (!Write(control, idField, 1, value->name, strlen(value->name), failure, "value name")) return false;
  } else if (!Succeeded(control.selectPart(part))) {
    return Fail(failure, VykRetCode(), "value part");
  }
  // A value with no bytes is written as empty data of size 0, whatever its size says.
  const char* bytes = value->data.bytes != nullptr ? value->data.bytes : "";
  size_t size = value->data.bytes != nullptr ? static_cast<size_t>(value->size) : 0;
  // Text values store type "1" and their bytes in the text field. Binary values store "0" and
  // always lose their old binary data; they get the new bytes only when the registry keeps copies
  // and the field exists. Any other type writes neither.
  if (value->type == VYR_VALUE_TEXT) {
    if (!Write(control, FieldNumber(registry, V_TYPE), 1, "1", 1, failure, "value type") ||
        !Write(control, FieldNumber(registry, V_TEXT), 0, bytes, size, failure, "text value")) {
      return false;
    }
  } else if (value->type == VYR_VALUE_BINARY) {
    int binaryField = FieldNumber(registry, V_BINARY);
    if (!Write(control, FieldNumber(registry, V_TYPE), 1, "0", 1, failure, "value type") ||
        !Clear(control, binaryField, failure, "binary value")) {
      return false;
    }
    if (registry->storeCopy && binaryField > 0) {
      int status = control.insert(binaryField, bytes, size);
      if (!Succeeded(status)) return Fail(failure, status, "binary value");
    }
  }
  int textField = FieldNumber(registry, X_TEXT);
  const strbuf* extracted = value->extractedText;
  // Non-empty extracted text replaces the field. Otherwise the field is cleared, so text from an
  // earlier put of this value does not remain.
  if (extracted != nullptr && strbuf_length(extracted) >= 1) {
    if (!Write(control, textField, 0, strbuf_get(extracted), static_cast<size_t>(strbuf_length(extracted)), failure,
               "extracted text")) {
      return false;
    }
  } else if (!Clear(control, textField, failure, "extracted text")) {
    return false;
  }
  if (!FindOrAppend(control, FieldNumber(registry, V_PROPNAME), FieldNumber(registry, V_PROPVALUE), value->properties,
                    failure, "value property")) {
    return false;
  }
  // Two passes over the mapped properties: every named field is cleared first, then the texts are
  // added. Two properties of one name with "A" and "B" thus end as two subfields. Clearing inside
  // the adding pass would leave only "B".
  int flags = 0;
  for (const VyrProperty* p = value->mappedProperties; p != nullptr; p = p->next) {
    if (p->name == nullptr || p->value == nullptr) continue;
    int field = MappedField(control, p->name, &flags);
    if (field > 0 && !Clear(control, field, failure, "mapped property")) return false;
  }
  for (const VyrProperty* p = value->mappedProperties; p != nullptr; p = p->next) {
    if (p->name == nullptr || p->value == nullptr) continue;
    int field = MappedField(control, p->name, &flags);
    if (field > 0 && !AddMappedText(control, field, p->value, failure)) return false;
  }
  return true;
}

// A record of this name that holds another item (a name shared by two
// joined texts, "a/b" + "c" and "a" + "b/c") is never overwritten.
bool OwnedBy(RecordControl& control, const VyrRegistry* registry, const char* connector, const char* dataSource,
             const char* id) {
  std::string storedId;
  std::string storedConnector;
  std::string storedSource;
  // A record with no readable id holds no item to compare, so it may be overwritten.
  if (!control.read(FieldNumber(registry, I_ID), 1, storedId)) return true;  // nothing to compare
  // Read results are not checked: an unreadable connector or data source stays empty, so it
  // differs from any non-empty one given.
  control.read(FieldNumber(registry, C_CONNECTOR), 1, storedConnector);
  control.read(FieldNumber(registry, C_DATASOURCE), 1, storedSource);
  // An exact, case-sensitive comparison of all three.
  return storedId == id && storedConnector == connector && storedSource == dataSource;
}

enum class PutOutcome { Stored, Retry, Failed };

// One load, change and put of the record. Retry asks the caller for another attempt on a fresh
// load, and Failed leaves its reported code in *code.
PutOutcome PutOnce(VyrRegistry* registry, VyrImportItem* item, const char* connector, const char* dataSource,
                   const std::string& name, int* code) {
  const char* id = item->id;
  RecordControl control;
  int status = OpenRecordByName(control, registry->storeName, name.c_str(), VYK_MODE_UPDATE);
  // VYK_NAME_EXISTS means an existing record was loaded, and VYK_NAME_FREE a new one under this
  // name. Any other status ends the put with no retry.
  if (status != VYK_NAME_EXISTS && status != VYK_NAME_FREE) {
    *code =
        ReportError(registry, VYR_REGISTRY_WRITE_ERROR, "Unable to create record for item %s from %s datasource %s: %s",
                    id, connector, dataSource, RuntimeText(status).c_str());
    return PutOutcome::Failed;
  }
  // Only an existing record can belong to another item; a free name is always taken.
  if (status == VYK_NAME_EXISTS && !OwnedBy(control, registry, connector, dataSource, id)) {
    *code = ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                        "Unable to save record with name %s for item %s from %s datasource %s: %s", name.c_str(), id,
                        connector, dataSource, "the record holds another item");
    return PutOutcome::Failed;
  }
  PutFailure failure;
  // The chain stops at the first failed write, and failure then holds its status and label.
  bool ok =
      Write(control, FieldNumber(registry, I_ID), 1, id, strlen(id), failure, "item id") &&
      Write(control, FieldNumber(registry, C_CONNECTOR), 1, connector, strlen(connector), failure, "connector") &&
      Write(control, FieldNumber(registry, C_DATASOURCE), 1, dataSource, strlen(dataSource), failure, "data source") &&
      WriteTimes(registry, control, item->timestamp, I_TIMESTAMP_D, I_TIMESTAMP_T, I_TIMESTAMP_I, true, failure) &&
      WriteTimes(registry, control, item->expiry, I_EXPIRES_D, I_EXPIRES_T, I_EXPIRES_I, false, failure);
  // A checksum of 0 writes nothing, so a stored checksum is left as it was.
  if (ok && item->checksum != 0) {
    ok = Write(control, FieldNumber(registry, I_CHECKSUM), 1, std::to_string(item->checksum), failure, "checksum");
  }
  if (ok) {
    int links = FieldNumber(registry, I_LINKS);
    int ignored = FieldNumber(registry, I_IGNOREDLINKS);
    // Both link lists are emptied, then each link is appended to its own list with its own
    // counter. Links A (ignored), B and C give ignored 1 = A, links 1 = B and links 2 = C.
    ok = Clear(control, links, failure, "links") && Clear(control, ignored, failure, "links");
    int next[2] = {1, 1};
    for (const VyrItemLink* link = item->linkHead; ok && link != nullptr; link = link->next) {
      int which = link->ignored ? 1 : 0;
      ok = Write(control, which ? ignored : links, next[which]++, link->link, strlen(link->link), failure, "links");
    }
  }
  ok = ok && FindOrAppend(control, FieldNumber(registry, I_PROPNAME), FieldNumber(registry, I_PROPVALUE),
                          item->properties, failure, "item property");
  // Parts are counted before any value is written, so the clearing and deleting below see only
  // parts that were already stored.
  int partCount = 0;
  VykPartCount(control.record(), &partCount);
  int flags = 0;
  for (const VyrImportValue* value = item->valueHead; ok && value != nullptr; value = value->next) {
    for (const VyrProperty* p = value->mappedProperties; ok && p != nullptr; p = p->next) {
      if (p->name == nullptr || p->value == nullptr) continue;
      int field = MappedField(control, p->name, &flags);
      if (field <= 0) continue;
      // A field flagged for parts is cleared in every stored part. That includes parts of values
      // the item no longer has, which WriteValue never selects. Other fields are cleared once.
      if ((flags & VYK_FLAG_PARTS) != 0) {
        for (int part = 1; ok && part <= partCount; ++part) {
          ok = Succeeded(control.selectPart(part)) ? Clear(control, field, failure, "mapped property")
                                                   : Fail(failure, VykRetCode(), "value part");
        }
      } else {
        ok = Clear(control, field, failure, "mapped property");
      }
    }
  }
  // Order matches WriteAcl's users, denied users, groups, denied groups.
  static const DesignField kAcl[4] = {I_ACL_USERS, I_ACL_NOUSERS, I_ACL_GROUPS, I_ACL_NOGROUPS};
  static const DesignField kOrvoAcl[4] = {I_OACL_USERS, I_OACL_NOUSERS, I_OACL_GROUPS, I_OACL_NOGROUPS};
  ok = ok && WriteAcl(registry, control, item->aclHead, kAcl, false, id, failure);
  ok = ok && WriteAcl(registry, control, item->orvoAclHead, kOrvoAcl, true, id, failure);
  // An item without values loses every stored part, from the last part down. A part that cannot be
  // deleted stops the loop but not the put, and the remaining parts stay.
  if (ok && item->valueHead == nullptr && partCount > 0) {
    if (registry->logger != nullptr) {
      Logger_LogInfo(registry->logger, "VyrRegistry_PutItem",
                     "Tere are no values for this item. Deleting %d part record(s).", partCount);
    }
    for (int part = partCount; part >= 1; --part) {
      int deleted = control.selectPart(part);
      if (Succeeded(deleted)) deleted = VykDeleteRecordPart(control.record(), 1);
      if (!Succeeded(deleted)) {
        if (registry->logger != nullptr) {
          Logger_LogError(registry->logger, "VyrRegistry_PutItem", deleted, "%s", RuntimeText(deleted).c_str());
          Logger_LogWarning(registry->logger, "VyrRegistry_PutItem", deleted,
                            "Unable to remove part reocrd %d. Old data will remain for this item.", part);
        }
        break;
      }
    }
  }
  // Values are written after the clearing above, so the cleared mapped fields hold only this put's
  // texts.
  for (const VyrImportValue* value = item->valueHead; ok && value != nullptr; value = value->next) {
    ok = WriteValue(registry, control, value, failure);
  }
  if (ok) {
    status = VykPutRecord(control.record());
    // Another writer changed the record, or created it under our name since
    // we found the name free: the next attempt loads and updates it.
    if (status == VYK_ERR_RECORD_CHANGED || status == VYK_NAME_EXISTS) return PutOutcome::Retry;
    // Any other failed status is reported with the label "record".
    if (!Succeeded(status)) failure = PutFailure{status, "record"};
    ok = Succeeded(status);
  }
  if (!ok) {
    // The reason is the runtime text of the first failure, then its label, e.g. "<text> (access
    // list)".
    std::string reason = RuntimeText(failure.status) + " (" + failure.what + ")";
    *code = ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                        "Unable to save record with name %s for item %s from %s datasource %s: %s", name.c_str(), id,
                        connector, dataSource, reason.c_str());
    return PutOutcome::Failed;
  }
  if (registry->logger != nullptr) {
    Logger_LogInfo(registry->logger, "VyrRegistry_PutItem", "Stored item %s from from %s datasource %s under key %s",
                   id, connector, dataSource, name.c_str());
  }
  return PutOutcome::Stored;
}

}  // namespace
}  // namespace itemstore

using namespace itemstore;

// Checks the arguments and makes sure the design is loaded. It derives the record name once from
// connector, data source and id, then runs PutOnce up to kPutAttempts times.
KVO_API int VyrRegistry_PutItem(VyrRegistry* registry, VyrImportItem* item, const char* connector,
                                const char* dataSource) {
  // With no registry, the error is reported against a null registry.
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (item == nullptr || item->id == nullptr || connector == nullptr || dataSource == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_PutItem was called with invalid arguments");
  }
  int code = EnsureDesign(registry);
  if (code != 0) return code;
  std::string name = ItemRecordName(connector, dataSource, item->id);
  // Another writer may put or create the record between our load and our
  // put: the runtime then writes nothing, and the put is made again on a
  // fresh load.
  for (int attempt = 1; attempt <= kPutAttempts; ++attempt) {
    // Reset so that a code from an earlier attempt is never returned.
    code = 0;
    PutOutcome outcome = PutOnce(registry, item, connector, dataSource, name, &code);
    if (outcome == PutOutcome::Stored) {
      // A stored item clears any earlier registry error before returning 0.
      ClearRegistryError();
      return 0;
    }
    if (outcome == PutOutcome::Failed) return code;
  }
  // Reached only when every attempt asked to retry.
  return ReportError(registry, VYR_REGISTRY_WRITE_ERROR,
                     "Unable to save record with name %s for item %s from %s datasource %s: %s", name.c_str(), item->id,
                     connector, dataSource, RuntimeText(VYK_ERR_RECORD_CHANGED).c_str());
}
