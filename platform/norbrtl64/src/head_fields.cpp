// VykReadHeadFields: a few head fields of every record of a store in one
// pass, for callers that would otherwise load each record by its name. A
// large store is read in ranges of record numbers side by side, each range
// by one statement on a read-only connection of its own.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "runtime.h"
#include "sqlite_db.h"

using namespace norbrtl;

namespace {

constexpr int kMaxHeadFields = 16;
// Readers side by side, and the fewest records worth a reader of its own.
constexpr int kMaxReaders = 4;
constexpr int64_t kRecordsPerReader = 2048;

// The rows of one range of record numbers holding any of the fields:
// subfield 1 of each, its bytes in the row or the id of a large value. The
// texts live as long as the process, so the session's connection keeps each
// prepared (it knows a statement by its text's address).
const char* HeadFieldsQuery(int count) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out(kMaxHeadFields + 1);
    for (int fields = 1; fields <= kMaxHeadFields; ++fields) {
      std::string sql =
          "SELECT record, field, value, large FROM items WHERE record BETWEEN ?1 AND ?2 AND part = 0 AND idx = 1 "
          "AND field IN (";
      for (int n = 1; n <= fields; ++n) sql += (n > 1 ? ",?" : "?") + std::to_string(n + 2);
      out[fields] = sql + ") ORDER BY record";
    }
    return out;
  }();
  return texts[static_cast<size_t>(count)].c_str();
}

// A head field is short as a rule: a large value is fetched on its own
// rather than joined to every row.
const char* const kLargeValueQuery = "SELECT data FROM large_values WHERE id = ?1";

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

// One range's rows, in record order. Inside the statement's read a record's
// rows and its large values agree.
template <typename Db>
bool ReadRange(Db& db, const int* fields, int count, RangeRows& out) {
  Statement rows(db, HeadFieldsQuery(count));
  rows.bind(1, out.first).bind(2, out.last);
  for (int n = 0; n < count; ++n) rows.bind(n + 3, fields[n]);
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

// A range read on a read-only connection of its own; a reader thread has it
// to itself.
void ReadRangeApart(const std::string& path, const int* fields, int count, RangeRows& out) {
  sqlite3* db = openReader(path);
  if (db != nullptr) out.ok = ReadRange(db, fields, count, out);
  sqlite3_close(db);
}

}  // namespace

KVO_API int VykReadHeadFields(const char* store, const int* fields, int count, VykHeadFieldsCallback callback,
                              void* user) {
  if (store == nullptr || fields == nullptr || count < 1 || count > kMaxHeadFields || callback == nullptr) {
    return setStatus(VYK_ERR_ARGUMENT);
  }
  std::shared_ptr<StoreHandle> handle;
  {
    std::lock_guard<std::mutex> guard(sessionLock());
    int status = sessionStore(store, handle);
    if ((status & 1) == 0) return setStatus(status);
  }
  std::vector<RangeRows> ranges;
  {
    std::lock_guard<std::mutex> guard(handle->lock);
    int64_t lowest = 0;
    int64_t highest = -1;
    {
      Statement bounds(handle->db, "SELECT (SELECT min(record) FROM items), (SELECT max(record) FROM items)");
      if (bounds.step() != SQLITE_ROW) return setStatus(VYK_ERR_STORE_IO);
      if (!bounds.isNull(0)) {
        lowest = bounds.integer(0);
        highest = bounds.integer(1);
      }
    }
    const int64_t records = highest - lowest + 1;
    const int readers = static_cast<int>(std::clamp<int64_t>(records / kRecordsPerReader, 1, kMaxReaders));
    const int64_t width = (records + readers - 1) / std::max(readers, 1);
    for (int n = 0; n < readers && records > 0; ++n) {
      RangeRows range;
      range.first = lowest + n * width;
      range.last = n + 1 == readers ? highest : range.first + width - 1;
      ranges.push_back(std::move(range));
    }
    if (ranges.size() == 1) ranges[0].ok = ReadRange(handle->db, fields, count, ranges[0]);
  }
  if (ranges.size() > 1) {
    // Each range is one statement: every record comes whole from one state
    // of the store, as a record written during the read would anyway.
    const char* file = sqlite3_db_filename(handle->db.get(), "main");
    if (file == nullptr || file[0] == '\0') return setStatus(VYK_ERR_STORE_IO);
    const std::string path = file;
    std::vector<std::thread> readers;
    for (size_t n = 1; n < ranges.size(); ++n) {
      readers.emplace_back(ReadRangeApart, std::cref(path), fields, count, std::ref(ranges[n]));
    }
    ReadRangeApart(path, fields, count, ranges[0]);
    for (std::thread& reader : readers) reader.join();
  }
  for (const RangeRows& range : ranges) {
    if (!range.ok) return setStatus(VYK_ERR_STORE_IO);
  }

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
