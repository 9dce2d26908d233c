// One record in memory and its rows in a store file.
//
// A record's values are rows of the keyed table items (record, part, field,
// idx): idx 1 and up are the field's items, 0 its text body, -1 its blob.
// Values of kInlineLimit bytes and more live apart in large_values and the
// row only names them, so loading a record reads its small values alone;
// a large value is read when a caller asks for it, and only the part asked.
// Stored-apart values never change: a new value gets a new id. Each names
// its record and the record's version when it was written, so a reader can
// tell the value it loaded from a later one that took over a freed id.
#ifndef NORBRTL64_RECORD_DATA_H
#define NORBRTL64_RECORD_DATA_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "design.h"
#include "sqlite_db.h"

namespace norbrtl {

constexpr size_t kInlineLimit = 1024;

struct Value {
  Value() = default;
  explicit Value(std::string b) : bytes(std::move(b)) {}
  std::string bytes;   // the value, once loaded
  int64_t stored = 0;  // id in large_values holding exactly this value; 0: none
  int64_t storedSize = 0;
  bool loaded = true;  // false: stored apart and not read yet
  size_t size() const { return loaded ? bytes.size() : static_cast<size_t>(storedSize); }
  bool empty() const { return size() == 0; }
};

struct FieldValue {
  std::vector<Value> items;  // item n at [n-1]
  Value text;                // text body (TEXT fields)
  Value blob;                // binary large object (STRING fields)
  bool dirty = false;        // changed since loaded or written
  bool storedRows = false;   // the store holds rows of it
  bool empty() const { return items.empty() && text.empty() && blob.empty(); }
};

struct PartData {
  std::map<int, FieldValue> fields;
  int64_t stored = -1;  // the part's number in the store; -1: not stored yet
};

struct RecordData {
  std::vector<PartData> parts = std::vector<PartData>(1);  // [0] is the head
  int64_t storedParts = 0;                                 // parts in the store
  void clear() {
    parts.assign(1, PartData{});
    storedParts = 0;
  }
  int partCount() const { return static_cast<int>(parts.size()) - 1; }
};

// Reads the small values of a stored record; large ones are only named.
// False when it does not exist or cannot be read (found tells which).
bool loadRecord(Connection& db, int64_t number, RecordData& data, std::string& name, int64_t& version, bool& found);
// The record a value was loaded with: its number and version.
struct Owner {
  int64_t record;
  int64_t version;
};
// Bytes [offset, offset+n) of a value into out (the caller checks the
// range); VYK_ERR_RECORD_CHANGED when its stored copy is gone.
int readValue(Connection& db, const Owner& owner, const Value& value, size_t offset, size_t n, char* out);
// Reads a value that is stored apart into memory; a VYK_* status.
int loadValue(Connection& db, const Owner& owner, Value& value);

// Writes a record's values inside the caller's transaction. full: every
// part and field (a new record or a copy); else only dirty fields and the
// parts deleted or moved since the load. A VYK_* status. After the commit,
// call markWritten with the same saved list.
struct SavedValue {
  Value* value;
  int64_t id;
};
// source: the record the values were loaded with (copies check it); version:
// the version this write gives the record.
int saveRecordContent(Connection& db, int64_t number, int64_t version, const Owner& source, RecordData& data, bool full,
                      std::vector<SavedValue>& saved);
void markWritten(RecordData& data, const std::vector<SavedValue>& saved);

// Removes the record with everything it holds and its index terms.
bool deleteRecordRows(Connection& db, int64_t number);
// Indexes every record changed since the last run (in transactions of a
// few hundred records) and clears the background requests made before.
bool indexChangedRecords(Connection& db, const Design& design);
// True when background indexing requests wait in the store.
bool hasIndexRequests(Connection& db);

}  // namespace norbrtl

#endif
