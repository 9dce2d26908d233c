// Record controls: binding to a store, loading, naming, writing, deleting
// and record parts.
#include <algorithm>
#include <climits>
#include <cstring>

#include "runtime.h"
#include "sqlite_db.h"
#include "store_paths.h"

namespace norbrtl {

// Loads under the store's lock into local variables, and the control changes only on success, so a
// failed load keeps the record it held. found is tested first, so any failure before the records
// row is read gives VYK_ERR_NO_RECORD.
int loadInto(RecordState& rec, int64_t number) {
  RecordData data;
  std::string name;
  int64_t version = 0;
  bool found = false;
  bool ok;
  {
    std::lock_guard<std::mutex> guard(rec.store->lock);
    ok = loadRecord(rec.store->db, number, data, name, version, found);
  }
  if (!found) return VYK_ERR_NO_RECORD;
  if (!ok) return VYK_ERR_STORE_IO;
  rec.data = std::move(data);
  rec.number = number;
  rec.version = version;
  rec.name = name;
  // A freshly loaded record has no pending copy name, and the head is selected.
  rec.moveName.clear();
  rec.selectedPart = 0;
  return VYK_OK;
}

namespace {

bool validMode(int mode) {
  return mode == VYK_MODE_READ || mode == VYK_MODE_UPDATE || mode == VYK_MODE_DELETE || mode == VYK_MODE_MOVE;
}

// Item 1 of the record-name field in the head, or "" (caller holds the
// store's lock).
int nameFieldValue(RecordState& rec, std::string& name) {
  name.clear();
  auto& head = rec.data.parts[0].fields;
  // The name field's number comes from the store's design.
  auto it = head.find(rec.store->design.nameField);
  if (it == head.end() || it->second.items.empty()) return VYK_OK;
  Value& v = it->second.items[0];
  // The name may be stored apart. It is read under the loaded version and stays loaded in the
  // record.
  if (int status = loadValue(rec.store->db, Owner{rec.number, rec.version}, v); status != VYK_OK) return status;
  name = v.bytes;
  return VYK_OK;
}

bool isUniqueViolation(sqlite3* db) {
  // Any constraint error is taken as a name clash.
  return sqlite3_errcode(db) == SQLITE_CONSTRAINT;
}

// A record number is never given twice: the store's sequence holds the
// highest one ever given out. A connection takes numbers in blocks, so that
// the sequence is raised once per block and not with every new record.
constexpr int64_t kNumberBlock = 64;

// Reserves the next block in the open write transaction; [first, last], or
// false. The block is the connection's only once the transaction commits.
bool reserveNumbers(Connection& db, int64_t& first, int64_t& last) {
  // The base is the larger of the sequence and the highest existing number, so numbers the store
  // assigned itself are counted. Example: seq 128 and max number 130 give the block 131..194.
  Statement top(db,
                "SELECT max(coalesce((SELECT max(seq) FROM sqlite_sequence WHERE name = 'records'), 0),"
                " coalesce((SELECT max(number) FROM records), 0))");
  if (top.step() != SQLITE_ROW) return false;
  const int64_t base = top.integer(0);
  // Numbers must fit in int, as the API hands them out. The block is clipped, so base INT_MAX - 10
  // gives last INT_MAX.
  if (base >= INT_MAX) return false;
  first = base + 1;
  last = std::min<int64_t>(base + kNumberBlock, INT_MAX);
  Statement raise(db, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'records'");
  if (!raise.bind(1, last).run()) return false;
  // With no sequence row for records yet, the UPDATE changes nothing and one is inserted.
  if (sqlite3_changes(db) > 0) return true;
  Statement add(db, "INSERT INTO sqlite_sequence(name, seq) VALUES('records', ?1)");
  return add.bind(1, last).run();
}

// Runs entirely under the store's lock. The name comes from the name field; if that is empty, it
// comes from the copy name or the loaded name. New records and copies are written in full, and
// others only as changed.
int writeRecord(RecordState& rec) {
  StoreHandle& store = *rec.store;
  bool copy = rec.mode == VYK_MODE_MOVE;
  std::lock_guard<std::mutex> guard(store.lock);
  std::string name;
  if (int status = nameFieldValue(rec, name); status != VYK_OK) return status;
  if (name.empty()) name = copy ? rec.moveName : rec.name;
  if (name.empty()) return VYK_ERR_NO_NAME;
  Transaction tx(store.db);
  if (!tx.begun()) return VYK_ERR_STORE_IO;
  int64_t number = rec.number;
  int64_t version = 0;
  const int64_t parts = rec.data.partCount();
  bool full = number == 0 || copy;
  // The number block is copied into locals. The store's copy is updated only after the commit, so
  // a failed write leaves it as it was.
  int64_t nextNumber = store.nextNumber;
  int64_t lastNumber = store.lastNumber;
  if (full) {
    int64_t first = 0;
    int64_t last = 0;
    // A new block is reserved when none is held or it is used up. Example: next 195 with last 194.
    if (nextNumber == 0 || nextNumber > lastNumber) {
      // A store whose sequence cannot be raised numbers its records itself.
      if (reserveNumbers(store.db, first, last)) {
        nextNumber = first;
        lastNumber = last;
      } else {
        // Both at 0 make the insert pass a NULL number.
        nextNumber = lastNumber = 0;
      }
    }
    // Without a number of its own the store numbers the record (a NULL key).
    Statement insert(store.db, "INSERT INTO records(number, name, parts, indexed, version) VALUES(?3, ?1, ?2, 0, 0)");
    insert.bind(1, name).bind(2, parts);
    if (nextNumber != 0) insert.bind(3, nextNumber);
    else insert.bindNull(3);
    if (!insert.run()) return isUniqueViolation(store.db) ? VYK_NAME_EXISTS : VYK_ERR_STORE_IO;
    // Takes one number from the block, or the one the store assigned.
    number = nextNumber != 0 ? nextNumber++ : sqlite3_last_insert_rowid(store.db);
  } else {
    // Only the version this control loaded may be replaced: a writer that
    // came between would otherwise lose its change without a word.
    // The name's index is only touched when the name changes.
    Statement update(store.db, name == rec.name
                                   ? "UPDATE records SET parts = ?2, indexed = 0, version = version + 1"
                                     " WHERE number = ?3 AND version = ?4"
                                   : "UPDATE records SET name = ?1, parts = ?2, indexed = 0, version = version + 1"
                                     " WHERE number = ?3 AND version = ?4");
    // ?1 appears only in the text that changes the name, so it is bound only then.
    if (name != rec.name) update.bind(1, name);
    if (!update.bind(2, parts).bind(3, number).bind(4, rec.version).run())
      return isUniqueViolation(store.db) ? VYK_NAME_EXISTS : VYK_ERR_STORE_IO;
    // No row changed: either another writer raised the version, or the record is gone.
    if (sqlite3_changes(store.db) == 0) {
      Statement exists(store.db, "SELECT 1 FROM records WHERE number = ?1");
      int rc = exists.bind(1, number).step();
      if (rc == SQLITE_ROW) return VYK_ERR_RECORD_CHANGED;
      return rc == SQLITE_DONE ? VYK_ERR_NO_RECORD : VYK_ERR_STORE_IO;
    }
    // New records and copies start at version 0. An update gets the loaded version plus one,
    // matching version + 1 in the SQL.
    version = rec.version + 1;
  }
  std::vector<SavedValue> saved;
  // The source is the record as loaded; copies check their stored-apart values against it.
  int status = saveRecordContent(store.db, number, version, Owner{rec.number, rec.version}, rec.data, full, saved);
  if (status != VYK_OK) return status;
  if (!tx.commit()) return VYK_ERR_STORE_IO;
  store.nextNumber = nextNumber;
  store.lastNumber = lastNumber;
  // Runs only after the commit, as the header requires.
  markWritten(rec.data, saved);
  rec.number = number;
  rec.version = version;
  rec.name = name;
  rec.moveName.clear();
  return VYK_OK;
}

}  // namespace

}  // namespace norbrtl

using namespace norbrtl;

KVO_API int VykCreateRecordControl(VykRecord* record) {
  if (record == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  *record = recordHandles().add(std::make_shared<RecordState>());
  return setStatus(VYK_OK);
}

// The handle is removed first, so later calls cannot find it. Then, under the control's own lock,
// it is marked closed and its store is released for anyone still holding the control.
KVO_API int VykDeleteRecordControl(VykRecord* record) {
  if (record == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().remove(*record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  {
    std::lock_guard<std::mutex> guard(rec->lock);
    rec->closed = true;
    rec->store.reset();
  }
  *record = nullptr;
  return setStatus(VYK_OK);
}

KVO_API int VykSetBase(VykRecord record, const char* store, int mode) {
  if (store == nullptr || !validMode(mode)) return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::shared_ptr<StoreHandle> handle;
  {
    std::lock_guard<std::mutex> guard(sessionLock());
    int status = sessionStore(store, handle);
    // When odd(status) is false, that status is returned as the result.
    if (!odd(status)) return setStatus(status);
  }
  std::lock_guard<std::mutex> guard(rec->lock);
  // State is reset only when the store differs or the present binding fails boundStatus. Rebinding
  // the same store in another mode keeps the loaded record.
  if (rec->store != handle || boundStatus(*rec) != VYK_OK) {
    rec->store = handle;
    rec->generation = sessionGeneration();
    rec->data.clear();
    rec->number = 0;
    rec->version = 0;
    rec->name.clear();
    rec->moveName.clear();
    rec->selectedPart = 0;
  }
  rec->mode = mode;
  return setStatus(VYK_OK);
}

KVO_API int VykCheckRecordName(VykRecord record, const char* name, int* recordNumber) {
  if (name == nullptr || name[0] == '\0') return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  int64_t found = 0;
  {
    std::lock_guard<std::mutex> storeGuard(rec->store->lock);
    Statement find(rec->store->db, "SELECT number FROM records WHERE name = ?1");
    find.bind(1, std::string(name));
    int rc = find.step();
    if (rc == SQLITE_ROW) found = find.integer(0);
    else if (rc != SQLITE_DONE) return setStatus(VYK_ERR_STORE_IO);
  }
  // The number is narrowed to int for the caller, and 0 means no record has the name.
  if (recordNumber != nullptr) *recordNumber = static_cast<int>(found);
  if (found != 0) return setStatus(VYK_NAME_EXISTS);
  // In update mode a free name starts a new empty record, with the name as item 1 of the name
  // field. In move mode it becomes the name of the copy.
  if (rec->mode == VYK_MODE_UPDATE) {
    rec->data.clear();
    rec->number = 0;
    rec->version = 0;
    rec->name = name;
    rec->selectedPart = 0;
    int nameField = rec->store->design.nameField;
    rec->data.parts[0].fields[nameField].items.assign(1, Value(name));
  } else if (rec->mode == VYK_MODE_MOVE) {
    rec->moveName = name;
  }
  return setStatus(VYK_NAME_FREE);
}

KVO_API int VykGetRecordInBase(VykRecord record, int recordNumber) {
  if (recordNumber <= 0) return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  return setStatus(loadInto(*rec, recordNumber));
}

KVO_API int VykDeleteRecordInBase(VykRecord record) {
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  if (rec->mode != VYK_MODE_DELETE) return setStatus(VYK_ERR_MODE);
  if (rec->number == 0) return setStatus(VYK_ERR_NO_RECORD);
  {
    std::lock_guard<std::mutex> storeGuard(rec->store->lock);
    // The existence check and the deletes share one transaction.
    Transaction tx(rec->store->db);
    if (!tx.begun()) return setStatus(VYK_ERR_STORE_IO);
    Statement exists(rec->store->db, "SELECT 1 FROM records WHERE number = ?1");
    exists.bind(1, rec->number);
    int rc = exists.step();
    if (rc == SQLITE_DONE) return setStatus(VYK_ERR_NO_RECORD);
    if (rc != SQLITE_ROW || !deleteRecordRows(rec->store->db, rec->number) || !tx.commit())
      return setStatus(VYK_ERR_STORE_IO);
  }
  rec->data.clear();
  rec->number = 0;
  rec->name.clear();
  rec->selectedPart = 0;
  return setStatus(VYK_OK);
}

KVO_API int VykRecordInfo(VykRecord record, int item, char* buffer, int* length, int* value) {
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  std::string text;
  int number = 0;
  // Item codes: 1 record number, 2 store name, 3 record name, 4 mode, 5 part count.
  switch (item) {
    case 1:
      number = static_cast<int>(rec->number);
      break;
    case 2:
      text = rec->store->name;
      break;
    case 3:
      text = rec->name;
      break;
    case 4:
      number = rec->mode;
      break;
    case 5:
      number = rec->data.partCount();
      break;
    default:
      return setStatus(VYK_ERR_INFO_ITEM);
  }
  // value is set for every valid item, and is 0 for the two text items.
  if (value != nullptr) *value = number;
  if (item == 2 || item == 3) return setStatus(copyOut(text, buffer, length));
  return setStatus(VYK_OK);
}

KVO_API int VykPutRecord(VykRecord record) {
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  if (rec->mode != VYK_MODE_UPDATE && rec->mode != VYK_MODE_MOVE) return setStatus(VYK_ERR_MODE);
  return setStatus(writeRecord(*rec));
}

KVO_API int VykPartCount(VykRecord record, int* count) {
  if (count == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  *count = rec->data.partCount();
  return setStatus(VYK_OK);
}

KVO_API int VykDeleteRecordPart(VykRecord record, int option) {
  // Only option 1 is accepted.
  if (option != 1) return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  if (rec->mode != VYK_MODE_UPDATE && rec->mode != VYK_MODE_MOVE) return setStatus(VYK_ERR_MODE);
  // The head, part 0, cannot be deleted.
  if (rec->selectedPart < 1 || rec->selectedPart > rec->data.partCount()) return setStatus(VYK_ERR_NO_PART);
  // Removed in memory only; later parts shift down one. The store follows at the next
  // VykPutRecord, when the stored number is found missing.
  rec->data.parts.erase(rec->data.parts.begin() + rec->selectedPart);
  rec->selectedPart = 0;
  return setStatus(VYK_OK);
}

KVO_API int VykCheckField(VykRecord record, const char* name, int* number, int* type, int* flags) {
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  const Design& design = rec->store->design;
  const FieldDef* f = nullptr;
  if (name != nullptr && name[0] != '\0') {
    f = design.byName(name);
  } else {
    if (number == nullptr) return setStatus(VYK_ERR_ARGUMENT);
    // A negative field number is looked up by its absolute value.
    f = design.byNumber(*number < 0 ? -*number : *number);
  }
  if (f == nullptr) return setStatus(VYK_ERR_NO_FIELD);
  if (number != nullptr) *number = f->number;
  if (type != nullptr) *type = f->type;
  if (flags != nullptr) *flags = f->flags;
  return setStatus(VYK_OK);
}

KVO_API int VykSetRecordPart(VykCursor* cursor, VykRecord record, int part) {
  if (part < 0) return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::shared_ptr<CursorState> cur;
  if (cursor != nullptr && *cursor != nullptr) {
    cur = cursorHandles().get(*cursor);
    if (!cur) return setStatus(VYK_ERR_HANDLE);
  }
  std::lock_guard<std::mutex> guard(rec->lock);
  if (int bound = boundStatus(*rec); bound != VYK_OK) return setStatus(bound);
  // Part 0 appends a new empty part and selects it; other numbers select an existing part.
  if (part == 0) {
    if (rec->mode != VYK_MODE_UPDATE && rec->mode != VYK_MODE_MOVE) return setStatus(VYK_ERR_MODE);
    // A new PartData has stored -1, so the next save writes it in full.
    rec->data.parts.emplace_back();
    rec->selectedPart = rec->data.partCount();
  } else {
    if (part > rec->data.partCount()) return setStatus(VYK_ERR_NO_PART);
    rec->selectedPart = part;
  }
  // A cursor on this record with VYK_FLAG_PARTS set follows the selected part.
  if (cur && cur->record == rec && (cur->def.flags & VYK_FLAG_PARTS) != 0) cur->part = rec->selectedPart;
  return setStatus(VYK_OK);
}
