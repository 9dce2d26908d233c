#include "record_data.h"

#include "sqlite_db.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

FieldValue& slot(RecordData& data, int64_t part, int64_t field) {
  if (part >= static_cast<int64_t>(data.parts.size())) data.parts.resize(static_cast<size_t>(part) + 1);
  return data.parts[static_cast<size_t>(part)].fields[static_cast<int>(field)];
}

}  // namespace

bool loadRecord(sqlite3* db, int64_t number, RecordData& data, std::string& name, bool& found) {
  found = false;
  data.clear();
  Statement rec(db, "SELECT name, parts FROM records WHERE number = ?1");
  rec.bind(1, number);
  int rc = rec.step();
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) return false;
  found = true;
  name = rec.text(0);
  int64_t parts = rec.integer(1);
  if (parts < 0 || parts > 1000000) return false;
  data.parts.resize(static_cast<size_t>(parts) + 1);

  Statement items(db, "SELECT part, field, idx, value FROM items WHERE record = ?1 ORDER BY part, field, idx");
  items.bind(1, number);
  while ((rc = items.step()) == SQLITE_ROW) {
    int64_t idx = items.integer(2);
    if (idx < 1 || idx > 10000000) return false;
    FieldValue& fv = slot(data, items.integer(0), items.integer(1));
    if (fv.items.size() < static_cast<size_t>(idx)) fv.items.resize(static_cast<size_t>(idx));
    fv.items[static_cast<size_t>(idx) - 1] = items.text(3);
  }
  if (rc != SQLITE_DONE) return false;
  Statement texts(db, "SELECT part, field, body FROM texts WHERE record = ?1");
  texts.bind(1, number);
  while ((rc = texts.step()) == SQLITE_ROW) slot(data, texts.integer(0), texts.integer(1)).text = texts.text(2);
  if (rc != SQLITE_DONE) return false;
  Statement blobs(db, "SELECT part, field, data FROM blobs WHERE record = ?1");
  blobs.bind(1, number);
  while ((rc = blobs.step()) == SQLITE_ROW) slot(data, blobs.integer(0), blobs.integer(1)).blob = blobs.text(2);
  return rc == SQLITE_DONE;
}

bool saveRecordContent(sqlite3* db, int64_t number, const RecordData& data) {
  for (const char* sql : {"DELETE FROM items WHERE record = ?1", "DELETE FROM texts WHERE record = ?1",
                          "DELETE FROM blobs WHERE record = ?1"}) {
    Statement del(db, sql);
    if (!del.bind(1, number).run()) return false;
  }
  Statement item(db, "INSERT INTO items(record, part, field, idx, value) VALUES(?1, ?2, ?3, ?4, ?5)");
  Statement text(db, "INSERT INTO texts(record, part, field, body) VALUES(?1, ?2, ?3, ?4)");
  Statement blob(db, "INSERT INTO blobs(record, part, field, data) VALUES(?1, ?2, ?3, ?4)");
  for (size_t p = 0; p < data.parts.size(); ++p) {
    for (const auto& [field, fv] : data.parts[p].fields) {
      for (size_t i = 0; i < fv.items.size(); ++i) {
        item.reset();
        item.bind(1, number).bind(2, static_cast<int64_t>(p)).bind(3, field).bind(4, static_cast<int64_t>(i + 1));
        if (!item.bindBlob(5, fv.items[i]).run()) return false;
      }
      if (!fv.text.empty()) {
        text.reset();
        text.bind(1, number).bind(2, static_cast<int64_t>(p)).bind(3, field);
        if (!text.bindBlob(4, fv.text).run()) return false;
      }
      if (!fv.blob.empty()) {
        blob.reset();
        blob.bind(1, number).bind(2, static_cast<int64_t>(p)).bind(3, field);
        if (!blob.bindBlob(4, fv.blob).run()) return false;
      }
    }
  }
  return true;
}

bool deleteRecordRows(sqlite3* db, int64_t number) {
  for (const char* sql : {"DELETE FROM items WHERE record = ?1", "DELETE FROM texts WHERE record = ?1",
                          "DELETE FROM blobs WHERE record = ?1", "DELETE FROM terms WHERE record = ?1",
                          "DELETE FROM records WHERE number = ?1"}) {
    Statement del(db, sql);
    if (!del.bind(1, number).run()) return false;
  }
  return true;
}

bool indexChangedRecords(sqlite3* db, const Design& design) {
  Transaction tx(db);
  if (!tx.begun()) return false;
  std::vector<int64_t> changed;
  {
    Statement pending(db, "SELECT number FROM records WHERE indexed = 0");
    int rc;
    while ((rc = pending.step()) == SQLITE_ROW) changed.push_back(pending.integer(0));
    if (rc != SQLITE_DONE) return false;
  }
  Statement drop(db, "DELETE FROM terms WHERE record = ?1");
  Statement values(db, "SELECT field, value FROM items WHERE record = ?1");
  Statement add(db, "INSERT INTO terms(field, value, record) VALUES(?1, ?2, ?3)");
  Statement done(db, "UPDATE records SET indexed = 1 WHERE number = ?1");
  for (int64_t number : changed) {
    drop.reset();
    if (!drop.bind(1, number).run()) return false;
    values.reset();
    values.bind(1, number);
    int rc;
    while ((rc = values.step()) == SQLITE_ROW) {
      const FieldDef* f = design.byNumber(static_cast<int>(values.integer(0)));
      if (f == nullptr || f->indexed == 0) continue;
      std::string value = lowerAscii(values.text(1));
      if (value.empty()) continue;
      add.reset();
      add.bind(1, f->number).bindBlob(2, value).bind(3, number);
      if (!add.run()) return false;
    }
    if (rc != SQLITE_DONE) return false;
    done.reset();
    if (!done.bind(1, number).run()) return false;
  }
  if (!execSql(db, "DELETE FROM index_requests")) return false;
  return tx.commit();
}

}  // namespace norbrtl
