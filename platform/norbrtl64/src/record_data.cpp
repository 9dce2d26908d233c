/*
 * Loads a record's value rows from the SQLite store into a RecordData, writes changed rows back,
 * reads values stored apart in large_values, deletes records and rebuilds the term index. Writer
 * queues one record's rows and inserts them up to 32 per statement. Its delete, move and rewrite
 * steps flush the queue first, so statements run in the order they were asked for.
 * saveRecordContent runs inside the caller's transaction and collects every value it put into
 * large_values. markWritten must get that list only after the commit, because it drops those
 * values' bytes from memory. indexChangedRecords walks records marked unindexed in batches of 500,
 * each in its own transaction.
 */
#include "record_data.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "norbrtl64/norbrtl.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

// Values in the idx column of items for the text body and the blob; items take 1 and up, so
// neither collides with an item.
constexpr int64_t kTextIdx = 0;
constexpr int64_t kBlobIdx = -1;

// Grows parts when part lies past the end, and creates the field entry when the map lacks it.
// loadRecord checks part against the stored count first, so there the resize never happens.
FieldValue& slot(RecordData& data, int64_t part, int64_t field) {
  if (part >= static_cast<int64_t>(data.parts.size())) data.parts.resize(static_cast<size_t>(part) + 1);
  // The field number is narrowed to int to match the map key.
  return data.parts[static_cast<size_t>(part)].fields[static_cast<int>(field)];
}

// Rows go into items this many to a statement: a record's rows cost a few
// statements, not one each.
constexpr size_t kRowsPerInsert = 32;
// Each queued row binds this many parameters, so column c of row r is parameter r * 7 + c.
constexpr int kItemColumns = 7;

// The insert of n rows (1 to kRowsPerInsert); the texts live as long as the
// process, so the connection keeps each prepared.
const char* insertRowsSql(size_t n) {
  // Built once on first use. Slot 0 stays empty so that texts[n] holds the statement for n rows;
  // for n = 2 it ends "(?,?,?,?,?,?,?),(?,?,?,?,?,?,?)" and takes 14 parameters.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out(kRowsPerInsert + 1);
    for (size_t rows = 1; rows <= kRowsPerInsert; ++rows) {
      std::string sql = "INSERT INTO items(record, part, field, idx, value, large, size) VALUES";
      for (size_t r = 0; r < rows; ++r) sql += r == 0 ? "(?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?)";
      out[rows] = std::move(sql);
    }
    return out;
  }();
  // n must lie in 1..kRowsPerInsert.
  return texts[n].c_str();
}

// Writes the rows of one record's values.
class Writer {
public:
  // saved belongs to the caller; each value this Writer puts into large_values is appended to it
  // with its new id.
  Writer(Connection& db, int64_t number, int64_t version, const Owner& source, std::vector<SavedValue>& saved)
      : db_(db), number_(number), version_(version), source_(source), saved_(saved) {}

  // Writes the rows still waiting; a status.
  int flush() {
    // Batches the queue: 70 pending rows go out as statements of 32, 32 and 6 rows.
    size_t done = 0;
    while (done < pending_.size()) {
      const size_t n = std::min(kRowsPerInsert, pending_.size() - done);
      Statement insert(db_, insertRowsSql(n));
      for (size_t r = 0; r < n; ++r) {
        const Row& row = pending_[done + r];
        // Offset of row r's first parameter; row r = 1 binds parameters 8 to 14.
        const int at = static_cast<int>(r) * kItemColumns;
        insert.bind(at + 1, number_).bind(at + 2, row.part).bind(at + 3, row.field).bind(at + 4, row.idx);
        // A stored-apart row leaves value NULL and names the large_values id; an inline row
        // carries the bytes and a NULL large.
        if (row.large != 0) insert.bindNull(at + 5).bind(at + 6, row.large);
        else insert.bindBlobStatic(at + 5, row.value->bytes).bindNull(at + 6);
        // size() gives storedSize for an unloaded value, so a reused id keeps its size without its
        // data being read.
        insert.bind(at + 7, static_cast<int64_t>(row.value->size()));
      }
      // A failed statement returns at once and pending_ is not cleared.
      if (!insert.run()) return VYK_ERR_STORE_IO;
      done += n;
    }
    // The queue is cleared only after every batch has run.
    pending_.clear();
    return VYK_OK;
  }

  // Removes the part's rows and the values they name.
  bool deletePart(int64_t part) {
    // Rows queued earlier reach items before this delete runs.
    if (flush() != VYK_OK) return false;
    // The large values go first, while the items rows that name them still exist; the other order
    // would leave the subquery empty.
    Statement large(db_,
                    "DELETE FROM large_values WHERE id IN"
                    " (SELECT large FROM items WHERE record = ?1 AND part = ?2 AND large IS NOT NULL)");
    if (!large.bind(1, number_).bind(2, part).run()) return false;
    Statement rows(db_, "DELETE FROM items WHERE record = ?1 AND part = ?2");
    return rows.bind(1, number_).bind(2, part).run();
  }

  // Renumbers every row of the part. The stored-apart values keep their ids because the rows only
  // name them. items is keyed by (record, part, field, idx), so the target part must hold no rows;
  // saveRecordContent orders its moves to ensure this.
  bool movePart(int64_t from, int64_t to) {
    if (flush() != VYK_OK) return false;
    Statement move(db_, "UPDATE items SET part = ?3 WHERE record = ?1 AND part = ?2");
    return move.bind(1, number_).bind(2, from).bind(3, to).run();
  }

  // Writes every value of the field; keep holds the stored ids the field's
  // old rows named (they are reused, the others copied).
  int writeField(int64_t part, int field, FieldValue& fv, const std::set<int64_t>& keep) {
    // Item [i] is written as idx i + 1.
    for (size_t i = 0; i < fv.items.size(); ++i) {
      if (int status = writeValue(part, field, static_cast<int64_t>(i + 1), fv.items[i], keep); status != VYK_OK)
        return status;
    }
    // An empty text or blob writes no row; an unloaded value counts as empty only when its
    // storedSize is 0.
    if (!fv.text.empty()) {
      if (int status = writeValue(part, field, kTextIdx, fv.text, keep); status != VYK_OK) return status;
    }
    if (!fv.blob.empty()) {
      if (int status = writeValue(part, field, kBlobIdx, fv.blob, keep); status != VYK_OK) return status;
    }
    return VYK_OK;
  }

  // Replaces the stored rows of one field; stored-apart values it no longer
  // names are removed.
  int rewriteField(int64_t part, int field, FieldValue& fv) {
    // A field without stored rows has nothing to replace. It is written with an empty keep, so any
    // value that carries a stored id is copied rather than reused.
    std::set<int64_t> old;
    if (!fv.storedRows) return writeField(part, field, fv, old);
    // The rows must be in items before they are searched and deleted below.
    if (int status = flush(); status != VYK_OK) return status;
    {
      Statement find(db_,
                     "SELECT large FROM items WHERE record = ?1 AND part = ?2 AND field = ?3 AND large IS NOT NULL");
      find.bind(1, number_).bind(2, part).bind(3, field);
      int rc;
      while ((rc = find.step()) == SQLITE_ROW) old.insert(find.integer(0));
      // A step that neither yields a row nor finishes counts as an I/O failure.
      if (rc != SQLITE_DONE) return VYK_ERR_STORE_IO;
    }
    // Every row of the field goes; writeField then recreates the ones the field still holds.
    Statement del(db_, "DELETE FROM items WHERE record = ?1 AND part = ?2 AND field = ?3");
    if (!del.bind(1, number_).bind(2, part).bind(3, field).run()) return VYK_ERR_STORE_IO;
    // Values dropped go first, so that their pages take the new ones.
    std::set<int64_t> keep;
    // old ends up holding only the ids that no value names any more. Example: old {5, 9} and
    // values naming 5 and nothing leave keep {5}, and 9 is dropped.
    for (const Value* v : allValues(fv)) {
      // Ids in old are never 0, since rows with no large value store NULL there, so a value with
      // stored 0 matches none of them.
      if (old.erase(v->stored) != 0) keep.insert(v->stored);
    }
    for (int64_t id : old) {
      Statement drop(db_, "DELETE FROM large_values WHERE id = ?1");
      if (!drop.bind(1, id).run()) return VYK_ERR_STORE_IO;
    }
    return writeField(part, field, fv, keep);
  }

private:
  // The pointers point into fv and stay valid only while fv.items is not resized.
  static std::vector<const Value*> allValues(const FieldValue& fv) {
    std::vector<const Value*> out;
    for (const Value& v : fv.items) out.push_back(&v);
    out.push_back(&fv.text);
    out.push_back(&fv.blob);
    return out;
  }

  // There are three cases: reuse the id the field already names, copy a value that came from
  // elsewhere, or store new bytes of kInlineLimit or more apart. Smaller new bytes go in the row.
  int writeValue(int64_t part, int field, int64_t idx, Value& v, const std::set<int64_t>& keep) {
    int64_t large = 0;
    if (v.stored != 0 && keep.count(v.stored) != 0) {
      large = v.stored;
    } else if (v.stored != 0) {
      // Each record owns its stored values: a copy gets copies.
      Statement copy(db_,
                     "INSERT INTO large_values(owner, stamp, data) SELECT ?4, ?5, data FROM large_values"
                     " WHERE id = ?1 AND owner = ?2 AND stamp <= ?3");
      copy.bind(1, v.stored).bind(2, source_.record).bind(3, source_.version).bind(4, number_).bind(5, version_);
      if (!copy.run()) return VYK_ERR_STORE_IO;
      if (sqlite3_changes(db_) == 0) return VYK_ERR_RECORD_CHANGED;
      large = sqlite3_last_insert_rowid(db_);
      // The new id is held until markWritten, after the commit, puts it into the Value.
      saved_.push_back({&v, large});
    } else if (v.bytes.size() >= kInlineLimit) {
      Statement put(db_, "INSERT INTO large_values(owner, stamp, data) VALUES(?2, ?3, ?1)");
      if (!put.bindBlobStatic(1, v.bytes).bind(2, number_).bind(3, version_).run()) return VYK_ERR_STORE_IO;
      large = sqlite3_last_insert_rowid(db_);
      saved_.push_back({&v, large});
    }
    // The value stays in the record until the rows are flushed.
    pending_.push_back(Row{part, field, idx, &v, large});
    return VYK_OK;
  }

  struct Row {
    int64_t part;
    int field;
    int64_t idx;
    const Value* value;
    int64_t large;  // id in large_values, or 0: the bytes go in the row
  };

  Connection& db_;
  int64_t number_;
  int64_t version_;
  Owner source_;
  std::vector<SavedValue>& saved_;
  std::vector<Row> pending_;
};

}  // namespace

// found becomes true only once the records row has been read. A false return with found true means
// the row exists but its contents could not be read or were out of range.
bool loadRecord(Connection& db, int64_t number, RecordData& data, std::string& name, int64_t& version, bool& found) {
  found = false;
  data.clear();
  Statement rec(db, "SELECT name, parts, version FROM records WHERE number = ?1");
  rec.bind(1, number);
  int rc = rec.step();
  if (rc != SQLITE_ROW) return false;
  found = true;
  name = rec.text(0);
  int64_t parts = rec.integer(1);
  version = rec.integer(2);
  // The stored part count is bounded before it sizes the vector.
  if (parts < 0 || parts > 1000000) return false;
  // One slot per stored part plus slot 0 for the head.
  data.parts.resize(static_cast<size_t>(parts) + 1);

  Statement items(db, "SELECT part, field, idx, value, large, size FROM items WHERE record = ?1");
  items.bind(1, number);
  while ((rc = items.step()) == SQLITE_ROW) {
    int64_t part = items.integer(0);
    int64_t idx = items.integer(2);
    // A single out-of-range row fails the whole load.
    if (part < 0 || part > parts || idx < kBlobIdx || idx > 10000000) return false;
    FieldValue& fv = slot(data, part, items.integer(1));
    fv.storedRows = true;
    Value* v;
    if (idx == kTextIdx) {
      v = &fv.text;
    } else if (idx == kBlobIdx) {
      v = &fv.blob;
    } else {
      // Rows arrive in any order. Reading idx 3 first grows items to 3, and the gaps stay empty
      // Values until their rows come.
      if (fv.items.size() < static_cast<size_t>(idx)) fv.items.resize(static_cast<size_t>(idx));
      v = &fv.items[static_cast<size_t>(idx) - 1];
    }
    // An inline row gives the bytes. A large one records only its id and size, and the value is
    // left unloaded.
    if (items.isNull(4)) {
      v->bytes = items.text(3);
    } else {
      v->stored = items.integer(4);
      v->storedSize = items.integer(5);
      v->loaded = false;
    }
  }
  if (rc != SQLITE_DONE) return false;
  // Each part is marked as stored under its own number, so a later save can tell parts that were
  // moved, deleted or added.
  for (size_t p = 0; p < data.parts.size(); ++p) data.parts[p].stored = static_cast<int64_t>(p);
  data.storedParts = parts;
  return true;
}

// A loaded value is copied straight from memory. Otherwise the owner check and the blob read run
// in one transaction.
int readValue(Connection& db, const Owner& owner, const Value& value, size_t offset, size_t n, char* out) {
  if (n == 0) return VYK_OK;
  if (value.loaded) {
    std::memcpy(out, value.bytes.data() + offset, n);
    return VYK_OK;
  }
  // sqlite3_blob_read takes int offsets and lengths, so the end of the range must fit in INT_MAX.
  if (offset + n > static_cast<size_t>(INT_MAX)) return VYK_ERR_TOO_LARGE;
  // One read transaction: the value checked is the value read.
  if (!execSql(db, "BEGIN")) return VYK_ERR_STORE_IO;
  int status = VYK_OK;
  {
    Statement check(db, "SELECT 1 FROM large_values WHERE id = ?1 AND owner = ?2 AND stamp <= ?3");
    int rc = check.bind(1, value.stored).bind(2, owner.record).bind(3, owner.version).step();
    // No row means the id no longer belongs to this record at or before the version it was loaded
    // with.
    if (rc == SQLITE_DONE) status = VYK_ERR_RECORD_CHANGED;
    else if (rc != SQLITE_ROW) status = VYK_ERR_STORE_IO;
  }
  if (status == VYK_OK) {
    sqlite3_blob* blob = nullptr;
    // The blob is opened read-only on the row whose id is the stored id.
    if (sqlite3_blob_open(db, "main", "large_values", "data", value.stored, 0, &blob) != SQLITE_OK ||
        sqlite3_blob_read(blob, out, static_cast<int>(n), static_cast<int>(offset)) != SQLITE_OK)
      status = VYK_ERR_STORE_IO;
    // sqlite3_blob_close is a no-op on a null handle, so it also runs after a failed open.
    sqlite3_blob_close(blob);
  }
  // The status comes from the reads, not from the COMMIT.
  execSql(db, "COMMIT");
  return status;
}

// Applies the same owner and version check as readValue, in one query. stored is kept, so a later
// write can reuse the id instead of copying it.
int loadValue(Connection& db, const Owner& owner, Value& value) {
  if (value.loaded) return VYK_OK;
  Statement get(db, "SELECT data FROM large_values WHERE id = ?1 AND owner = ?2 AND stamp <= ?3");
  get.bind(1, value.stored).bind(2, owner.record).bind(3, owner.version);
  int rc = get.step();
  if (rc == SQLITE_DONE) return VYK_ERR_RECORD_CHANGED;
  if (rc != SQLITE_ROW) return VYK_ERR_STORE_IO;
  value.bytes = get.text(0);
  value.loaded = true;
  return VYK_OK;
}

// A full write writes every field of every part with an empty keep set.
int saveRecordContent(Connection& db, int64_t number, int64_t version, const Owner& source, RecordData& data, bool full,
                      std::vector<SavedValue>& saved) {
  Writer w(db, number, version, source, saved);
  const std::set<int64_t> none;
  if (full) {
    for (size_t p = 0; p < data.parts.size(); ++p) {
      for (auto& [field, fv] : data.parts[p].fields) {
        if (int status = w.writeField(static_cast<int64_t>(p), field, fv, none); status != VYK_OK) return status;
      }
    }
    return w.flush();
  }
  // Parts deleted since the load go first; the rest only move down, so
  // moving them in ascending order never meets a taken number.
  std::set<int64_t> present;
  // Holds the stored numbers of the parts still present. New parts carry -1, which lies outside
  // 1..storedParts.
  for (size_t p = 1; p < data.parts.size(); ++p) present.insert(data.parts[p].stored);
  // Example: three parts were stored and part 2 was deleted in memory. Parts are then [head, s1,
  // s3], present is {1, 3}, part 2 is deleted, and 3 then moves to 2.
  for (int64_t o = 1; o <= data.storedParts; ++o) {
    if (present.count(o) == 0 && !w.deletePart(o)) return VYK_ERR_STORE_IO;
  }
  for (size_t p = 1; p < data.parts.size(); ++p) {
    int64_t o = data.parts[p].stored;
    // o > 0 skips new parts, which have no stored rows to move.
    if (o > 0 && o != static_cast<int64_t>(p) && !w.movePart(o, static_cast<int64_t>(p))) return VYK_ERR_STORE_IO;
  }
  for (size_t p = 0; p < data.parts.size(); ++p) {
    PartData& part = data.parts[p];
    const int64_t number64 = static_cast<int64_t>(p);
    // A new part first clears any rows still under its number, then writes all its fields.
    if (part.stored < 0) {
      if (!w.deletePart(number64)) return VYK_ERR_STORE_IO;
      for (auto& [field, fv] : part.fields) {
        if (int status = w.writeField(number64, field, fv, none); status != VYK_OK) return status;
      }
      continue;
    }
    for (auto& [field, fv] : part.fields) {
      // In stored parts only fields changed since the load are rewritten.
      if (!fv.dirty) continue;
      if (int status = w.rewriteField(number64, field, fv); status != VYK_OK) return status;
    }
  }
  return w.flush();
}

void markWritten(RecordData& data, const std::vector<SavedValue>& saved) {
  for (const SavedValue& s : saved) {
    // The store holds it now; memory need not.
    s.value->storedSize = static_cast<int64_t>(s.value->size());
    s.value->stored = s.id;
    s.value->bytes = std::string();
    // loaded goes false last. size() read the bytes above, and from here on it reports storedSize.
    s.value->loaded = false;
  }
  for (size_t p = 0; p < data.parts.size(); ++p) {
    data.parts[p].stored = static_cast<int64_t>(p);
    for (auto& [field, fv] : data.parts[p].fields) {
      fv.dirty = false;
      // An empty field leaves no rows, so it is marked as having none.
      fv.storedRows = !fv.empty();
    }
  }
  data.storedParts = data.partCount();
}

bool deleteRecordRows(Connection& db, int64_t number) {
  // large_values goes first, while the items rows still name the ids to remove.
  for (const char* sql : {"DELETE FROM large_values WHERE id IN"
                          " (SELECT large FROM items WHERE record = ?1 AND large IS NOT NULL)",
                          "DELETE FROM items WHERE record = ?1", "DELETE FROM terms WHERE record = ?1",
                          "DELETE FROM records WHERE number = ?1"}) {
    Statement del(db, sql);
    if (!del.bind(1, number).run()) return false;
  }
  return true;
}

namespace {

// Indexes up to limit changed records in one transaction; false on failure.
bool indexSome(Connection& db, const Design& design, int64_t limit, bool& more) {
  Transaction tx(db);
  if (!tx.begun()) return false;
  std::vector<int64_t> changed;
  {
    Statement pending(db, "SELECT number FROM records WHERE indexed = 0 LIMIT ?1");
    pending.bind(1, limit);
    int rc;
    while ((rc = pending.step()) == SQLITE_ROW) changed.push_back(pending.integer(0));
    if (rc != SQLITE_DONE) return false;
  }
  // A full batch asks for another pass; exactly limit changed records cost one extra, empty pass.
  more = static_cast<int64_t>(changed.size()) == limit;
  Statement drop(db, "DELETE FROM terms WHERE record = ?1");
  // idx > 0 selects only items, so text bodies and blobs are not indexed.
  Statement values(db, "SELECT field, value, large FROM items WHERE record = ?1 AND idx > 0");
  Statement add(db, "INSERT INTO terms(field, value, record) VALUES(?1, ?2, ?3)");
  Statement done(db, "UPDATE records SET indexed = 1 WHERE number = ?1");
  for (int64_t number : changed) {
    // The four statements are prepared once per batch and reset for each record.
    drop.reset();
    if (!drop.bind(1, number).run()) return false;
    values.reset();
    values.bind(1, number);
    int rc;
    while ((rc = values.step()) == SQLITE_ROW) {
      const FieldDef* f = design.byNumber(static_cast<int>(values.integer(0)));
      // Fields unknown to the design or not marked indexed add no terms.
      if (f == nullptr || f->indexed == 0) continue;
      std::string value;
      if (values.isNull(2)) {
        value = values.text(1);
      } else {
        // Inside this transaction the record's rows and values agree.
        Statement large(db, "SELECT data FROM large_values WHERE id = ?1");
        // A named large value that cannot be read fails the whole batch.
        if (large.bind(1, values.integer(2)).step() != SQLITE_ROW) return false;
        value = large.text(0);
      }
      // Terms are lowercased ASCII; a value that yields an empty term adds nothing.
      std::string term = lowerAscii(value);
      if (term.empty()) continue;
      add.reset();
      add.bind(1, f->number).bindBlob(2, term).bind(3, number);
      if (!add.run()) return false;
    }
    if (rc != SQLITE_DONE) return false;
    done.reset();
    // The record counts as indexed only after all its terms are in.
    if (!done.bind(1, number).run()) return false;
  }
  return tx.commit();
}

}  // namespace

bool indexChangedRecords(Connection& db, const Design& design) {
  // Requests made from here on may concern records this run misses.
  int64_t lastRequest = 0;
  {
    // The highest request id is read before indexing starts. Only requests up to it are cleared,
    // so later ones survive for the next run.
    Statement last(db, "SELECT coalesce(max(id), 0) FROM index_requests");
    if (last.step() != SQLITE_ROW) return false;
    lastRequest = last.integer(0);
  }
  // In batches, so that writers of the store need not wait for the whole run.
  constexpr int64_t kBatch = 500;
  bool more = true;
  while (more) {
    // A failed batch stops the run and leaves the requests in place.
    if (!indexSome(db, design, kBatch, more)) return false;
  }
  Statement clear(db, "DELETE FROM index_requests WHERE id <= ?1");
  return clear.bind(1, lastRequest).run();
}

bool hasIndexRequests(Connection& db) {
  Statement any(db, "SELECT 1 FROM index_requests LIMIT 1");
  return any.step() == SQLITE_ROW;
}

}  // namespace norbrtl
