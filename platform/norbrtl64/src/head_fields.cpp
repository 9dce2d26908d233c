// VykReadHeadFields: a few head fields of every record of a store in one
// pass, for callers that would otherwise load each record by its name. A
// large store is read in ranges of record numbers side by side, each range
// by one statement on a read-only connection of its own.
// VykReadHeadFieldsWhere reads the same for the records alone whose key
// field holds one value, through an index of that field, so its cost grows
// with those records and not with the store.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "record_data.h"
#include "runtime.h"
#include "sqlite_db.h"

using namespace norbrtl;

namespace {

constexpr int kMaxHeadFields = 16;
// Readers side by side, and the fewest records worth a reader of its own.
constexpr int kMaxReaders = 4;
constexpr int64_t kRecordsPerReader = 2048;

// Parameters: ?1 and ?2 the range, ?3 on the fields, then the key and its
// length.
constexpr int kKeyParameter = kMaxHeadFields + 3;
constexpr int kKeyLengthParameter = kMaxHeadFields + 4;

std::string FieldParameters(int count) {
  std::string list;
  for (int n = 1; n <= count; ++n) list += (n > 1 ? ",?" : "?") + std::to_string(n + 2);
  return list;
}

// The rows of one range of record numbers holding any of the fields:
// subfield 1 of each, its bytes in the row or the id of a large value. The
// texts live as long as the process, so the session's connection keeps each
// prepared (it knows a statement by its text's address).
const char* HeadFieldsQuery(int count) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out(kMaxHeadFields + 1);
    for (int fields = 1; fields <= kMaxHeadFields; ++fields) {
      out[fields] =
          "SELECT record, field, value, large FROM items WHERE record BETWEEN ?1 AND ?2 AND part = 0 AND idx = 1 "
          "AND field IN (" +
          FieldParameters(fields) + ") ORDER BY record";
    }
    return out;
  }();
  return texts[static_cast<size_t>(count)].c_str();
}

// A head field is short as a rule: a large value is fetched on its own
// rather than joined to every row.
const char* const kLargeValueQuery = "SELECT data FROM large_values WHERE id = ?1";

// What a read asks for: the fields and, for a keyed read, the records whose
// subfield 1 of keyField in the head holds exactly key.
struct Selection {
  const int* fields = nullptr;
  int count = 0;
  int keyField = 0;  // 0: every record
  std::string_view key;
  std::string rowsQuery;    // a keyed read's statements, made for its field
  std::string boundsQuery;  // count, lowest and highest record
};

// The key's rows come from an index of that field alone, so that writes pay
// for one entry per record. SQLite uses a partial index only for a query
// that names its field as a literal, hence the number in the texts.
std::string KeyIndexSql(int field) {
  const std::string number = std::to_string(field);
  return "CREATE INDEX IF NOT EXISTS items_head_" + number + " ON items(value, record) WHERE field = " + number +
         " AND part = 0 AND idx = 1";
}

// Row k holds the key; a key kept apart is compared by its stored bytes.
std::string KeyCondition(int field, size_t keyLength) {
  std::string sql = "k.field = " + std::to_string(field) + " AND k.part = 0 AND k.idx = 1 AND ";
  const std::string key = "?" + std::to_string(kKeyParameter);
  if (keyLength < kInlineLimit) return sql + "k.value = " + key;
  return sql + "k.value IS NULL AND k.size = ?" + std::to_string(kKeyLengthParameter) +
         " AND (SELECT data FROM large_values WHERE id = k.large) = " + key;
}

void MakeKeyedQueries(Selection& selection) {
  const std::string condition = KeyCondition(selection.keyField, selection.key.size());
  // k drives the join, so the rows come in record order from the index. A
  // record's head rows lie together: one seek reads them all, which costs
  // less than a seek per field ("+" keeps SQLite from seeking by field).
  selection.rowsQuery =
      "SELECT i.record, i.field, i.value, i.large FROM items AS k CROSS JOIN items AS i ON i.record = k.record "
      "AND i.part = 0 AND +i.idx = 1 AND +i.field IN (" +
      FieldParameters(selection.count) + ") WHERE " + condition + " AND k.record BETWEEN ?1 AND ?2 ORDER BY k.record";
  selection.boundsQuery = "SELECT count(*), min(k.record), max(k.record) FROM items AS k WHERE " + condition;
}

void BindKey(Statement& statement, const Selection& selection) {
  statement.bindBlob(kKeyParameter, selection.key);
  if (selection.key.size() >= kInlineLimit) {
    statement.bind(kKeyLengthParameter, static_cast<int64_t>(selection.key.size()));
  }
}

struct Row {
  int64_t record;
  int64_t field;
  size_t offset;  // of its bytes in RangeRows::bytes, which end in a NUL there
  size_t length;
};

struct RangeRows {
  int64_t first = 0;
  int64_t last = 0;
  std::vector<Row> rows;
  std::string bytes;
  bool ok = false;
};

sqlite3* RawOf(Connection& db) {
  return db.get();
}
sqlite3* RawOf(sqlite3* db) {
  return db;
}

// The rows of a statement bound for one range, in record order. Inside the
// statement's read a record's rows and its large values agree.
template <typename Db>
bool ReadRows(Db& db, Statement& rows, const Selection& selection, RangeRows& out) {
  rows.bind(1, out.first).bind(2, out.last);
  for (int n = 0; n < selection.count; ++n) rows.bind(n + 3, selection.fields[n]);
  int rc;
  while ((rc = rows.step()) == SQLITE_ROW) {
    Row row{rows.integer(0), rows.integer(1), out.bytes.size(), 0};
    if (rows.isNull(3)) {
      out.bytes.append(rows.bytes(2));
    } else {
      Statement large(db, kLargeValueQuery);
      if (large.bind(1, rows.integer(3)).step() != SQLITE_ROW) return false;
      out.bytes.append(large.bytes(0));
    }
    row.length = out.bytes.size() - row.offset;
    out.bytes.push_back('\0');
    out.rows.push_back(row);
  }
  return rc == SQLITE_DONE;
}

template <typename Db>
bool ReadRange(Db& db, const Selection& selection, RangeRows& out) {
  if (selection.keyField == 0) {
    Statement rows(db, HeadFieldsQuery(selection.count));
    return ReadRows(db, rows, selection, out);
  }
  // A text made for this read: a statement of its own, which the
  // connection does not keep.
  Statement rows(RawOf(db), selection.rowsQuery.c_str());
  BindKey(rows, selection);
  return ReadRows(db, rows, selection, out);
}

// A range read on a read-only connection of its own; a reader thread has it
// to itself.
void ReadRangeApart(const std::string& path, const Selection& selection, RangeRows& out) {
  sqlite3* db = openReader(path);
  if (db != nullptr) out.ok = ReadRange(db, selection, out);
  sqlite3_close(db);
}

// The records the selection covers: how many, the lowest and the highest
// number (none: highest below lowest). False when the store cannot be read.
bool ReadBounds(StoreHandle& handle, const Selection& selection, int64_t& records, int64_t& lowest, int64_t& highest) {
  lowest = 0;
  highest = -1;
  records = 0;
  if (selection.keyField == 0) {
    Statement bounds(handle.db, "SELECT (SELECT min(record) FROM items), (SELECT max(record) FROM items)");
    if (bounds.step() != SQLITE_ROW) return false;
    if (!bounds.isNull(0)) {
      lowest = bounds.integer(0);
      highest = bounds.integer(1);
      records = highest - lowest + 1;
    }
    return true;
  }
  Statement bounds(handle.db.get(), selection.boundsQuery.c_str());
  BindKey(bounds, selection);
  if (bounds.step() != SQLITE_ROW) return false;
  if (!bounds.isNull(1)) {
    records = bounds.integer(0);
    lowest = bounds.integer(1);
    highest = bounds.integer(2);
  }
  return true;
}

int ReadHeadFields(const char* store, const Selection& selection, VykHeadFieldsCallback callback, void* user) {
  std::shared_ptr<StoreHandle> handle;
  {
    std::lock_guard<std::mutex> guard(sessionLock());
    int status = sessionStore(store, handle);
    if (!odd(status)) return setStatus(status);
  }
  std::vector<RangeRows> ranges;
  {
    std::lock_guard<std::mutex> guard(handle->lock);
    // A store that lacks the key's index gets it now. Without it (a store
    // that cannot be written) the same read goes through every record.
    if (selection.keyField != 0) execSql(handle->db, KeyIndexSql(selection.keyField).c_str());
    int64_t records = 0;
    int64_t lowest = 0;
    int64_t highest = -1;
    if (!ReadBounds(*handle, selection, records, lowest, highest)) return setStatus(VYK_ERR_STORE_IO);
    const int64_t span = highest - lowest + 1;
    const int readers = static_cast<int>(std::clamp<int64_t>(records / kRecordsPerReader, 1, kMaxReaders));
    const int64_t width = (span + readers - 1) / std::max(readers, 1);
    for (int n = 0; n < readers && span > 0; ++n) {
      RangeRows range;
      range.first = lowest + n * width;
      range.last = n + 1 == readers ? highest : range.first + width - 1;
      ranges.push_back(std::move(range));
    }
    if (ranges.size() == 1) ranges[0].ok = ReadRange(handle->db, selection, ranges[0]);
  }
  if (ranges.size() > 1) {
    // Each range is one statement: every record comes whole from one state
    // of the store, as a record written during the read would anyway.
    const char* file = sqlite3_db_filename(handle->db.get(), "main");
    if (file == nullptr || file[0] == '\0') return setStatus(VYK_ERR_STORE_IO);
    const std::string path = file;
    std::vector<std::thread> readers;
    for (size_t n = 1; n < ranges.size(); ++n) {
      readers.emplace_back(ReadRangeApart, std::cref(path), std::cref(selection), std::ref(ranges[n]));
    }
    ReadRangeApart(path, selection, ranges[0]);
    for (std::thread& reader : readers) reader.join();
  }
  for (const RangeRows& range : ranges) {
    if (!range.ok) return setStatus(VYK_ERR_STORE_IO);
  }

  const int count = selection.count;
  const int* fields = selection.fields;
  std::vector<const char*> pointers(static_cast<size_t>(count));
  std::vector<int> lengths(static_cast<size_t>(count));
  for (const RangeRows& range : ranges) {
    const std::vector<Row>& rows = range.rows;
    for (size_t begin = 0; begin < rows.size();) {
      size_t end = begin;
      std::fill(pointers.begin(), pointers.end(), nullptr);
      std::fill(lengths.begin(), lengths.end(), 0);
      for (; end < rows.size() && rows[end].record == rows[begin].record; ++end) {
        for (int n = 0; n < count; ++n) {
          if (fields[n] != rows[end].field) continue;
          pointers[n] = range.bytes.data() + rows[end].offset;
          lengths[n] = static_cast<int>(rows[end].length);
        }
      }
      if (callback(user, static_cast<int>(rows[begin].record), pointers.data(), lengths.data()) != 0) {
        return setStatus(VYK_OK);
      }
      begin = end;
    }
  }
  return setStatus(VYK_OK);
}

}  // namespace

KVO_API int VykReadHeadFields(const char* store, const int* fields, int count, VykHeadFieldsCallback callback,
                              void* user) {
  if (store == nullptr || fields == nullptr || count < 1 || count > kMaxHeadFields || callback == nullptr) {
    return setStatus(VYK_ERR_ARGUMENT);
  }
  Selection selection;
  selection.fields = fields;
  selection.count = count;
  return ReadHeadFields(store, selection, callback, user);
}

KVO_API int VykReadHeadFieldsWhere(const char* store, int keyField, const char* key, int keyLength, const int* fields,
                                   int count, VykHeadFieldsCallback callback, void* user) {
  if (store == nullptr || keyField < 1 || key == nullptr || keyLength < 0 || fields == nullptr || count < 1 ||
      count > kMaxHeadFields || callback == nullptr) {
    return setStatus(VYK_ERR_ARGUMENT);
  }
  Selection selection;
  selection.fields = fields;
  selection.count = count;
  selection.keyField = keyField;
  selection.key = std::string_view(key, static_cast<size_t>(keyLength));
  MakeKeyedQueries(selection);
  return ReadHeadFields(store, selection, callback, user);
}
