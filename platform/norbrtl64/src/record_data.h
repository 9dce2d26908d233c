// One record in memory and its rows in a store file.
#ifndef NORBRTL64_RECORD_DATA_H
#define NORBRTL64_RECORD_DATA_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "design.h"

namespace norbrtl {

struct FieldValue {
  std::vector<std::string> items;  // item n at [n-1]
  std::string text;                // text body (TEXT fields)
  std::string blob;                // binary large object (STRING fields)
  bool empty() const { return items.empty() && text.empty() && blob.empty(); }
};

struct PartData {
  std::map<int, FieldValue> fields;
};

struct RecordData {
  std::vector<PartData> parts = std::vector<PartData>(1);  // [0] is the head
  void clear() { parts.assign(1, PartData{}); }
  int partCount() const { return static_cast<int>(parts.size()) - 1; }
};

// Reads a stored record; false when it does not exist or cannot be read
// (found tells which).
bool loadRecord(sqlite3* db, int64_t number, RecordData& data, std::string& name, bool& found);
// Replaces the record's stored items, texts and blobs (inside the caller's
// transaction).
bool saveRecordContent(sqlite3* db, int64_t number, const RecordData& data);
// Removes the record with everything it holds and its index terms.
bool deleteRecordRows(sqlite3* db, int64_t number);
// Indexes every record changed since the last run and clears the recorded
// background requests (in its own transaction).
bool indexChangedRecords(sqlite3* db, const Design& design);

}  // namespace norbrtl

#endif
