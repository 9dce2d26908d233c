/*
 * Creates, drops and opens the SQLite files that hold stores. Creation claims the path with
 * O_EXCL, then writes the schema, the value tables, the design and the name and format meta rows
 * in one transaction; if any step fails, it removes the file and its -wal and -shm companions.
 * Opening reads the format from meta (no row counts as "1"), migrates format 1 to format 2 under
 * an immediate transaction, ensures the partial index of unindexed records, loads the design and
 * only then passes the handle to the caller's Connection.
 */
#include "store_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norbrtl64/norbrtl.h"
#include "record_data.h"
#include "sqlite_db.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

// The value tables are kept in kValueTables so that migration can create them on their own. The
// partial index covers only rows with indexed = 0.
const char* const kSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE design_fields(number INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " type INTEGER NOT NULL, flags INTEGER NOT NULL, indexed INTEGER NOT NULL);"
    "CREATE TABLE design_properties(number INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE records(number INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,"
    " parts INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0, version INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE terms(field INTEGER NOT NULL, value BLOB NOT NULL, record INTEGER NOT NULL);"
    "CREATE INDEX terms_by_value ON terms(field, value);"
    "CREATE INDEX terms_by_record ON terms(record);"
    "CREATE INDEX records_unindexed ON records(number) WHERE indexed = 0;"
    "CREATE TABLE index_requests(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, text TEXT NOT NULL,"
    " requested TEXT NOT NULL);";

// The value tables of format 2 (see record_data.h).
const char* const kValueTables =
    "CREATE TABLE items(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
    " idx INTEGER NOT NULL, value BLOB, large INTEGER, size INTEGER NOT NULL,"
    " PRIMARY KEY(record, part, field, idx)) WITHOUT ROWID;"
    "CREATE TABLE large_values(id INTEGER PRIMARY KEY, owner INTEGER NOT NULL, stamp INTEGER NOT NULL,"
    " data BLOB NOT NULL);";

// Format 1 kept every value in its keyed row, text bodies and blobs in
// tables of their own, and records had no version.
const char* const kFormat = "2";

// A value of kInlineLimit bytes or more goes into large_values, with owner set to the record and
// stamp set to 0. Its item row then keeps value NULL and the id in large; smaller values stay
// inline with large NULL. size always holds the byte length. Binding without a copy works because
// bytes outlives both statements.
bool copyValue(sqlite3* db, int64_t record, int64_t part, int64_t field, int64_t idx, const std::string& bytes) {
  int64_t large = 0;
  if (bytes.size() >= kInlineLimit) {
    Statement put(db, "INSERT INTO large_values(owner, stamp, data) VALUES(?2, 0, ?1)");
    if (!put.bindBlobStatic(1, bytes).bind(2, record).run()) return false;
    // The id of the large_values row just inserted. Generated ids start at 1, so large != 0 tells
    // the two cases apart.
    large = sqlite3_last_insert_rowid(db);
  }
  Statement row(db,
                "INSERT INTO items(record, part, field, idx, value, large, size) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  row.bind(1, record).bind(2, part).bind(3, field).bind(4, idx);
  if (large != 0) row.bindNull(5).bind(6, large);
  else row.bindBlobStatic(5, bytes).bindNull(6);
  return row.bind(7, static_cast<int64_t>(bytes.size())).run();
}

// Must run inside a transaction, which upgradeStore opens, so any false return is rolled back. Old
// items are renamed away so the new items table can take the name.
bool migrateFromFormat1(sqlite3* db) {
  if (!execSql(db,
               "ALTER TABLE records ADD COLUMN version INTEGER NOT NULL DEFAULT 0;"
               "ALTER TABLE items RENAME TO items_format1;") ||
      !execSql(db, kValueTables))
    return false;
  // Each source yields (record, part, field, idx, bytes). Text bodies become items at idx 0 and
  // blobs at idx -1; empty ones are not copied.
  const char* const sources[] = {"SELECT record, part, field, idx, value FROM items_format1",
                                 "SELECT record, part, field, 0, body FROM texts WHERE length(body) > 0",
                                 "SELECT record, part, field, -1, data FROM blobs WHERE length(data) > 0"};
  for (const char* sql : sources) {
    Statement rows(db, sql);
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
      if (!copyValue(db, rows.integer(0), rows.integer(1), rows.integer(2), rows.integer(3), rows.text(4)))
        return false;
    }
    // A read error fails the migration instead of dropping source tables whose rows were not all
    // copied.
    if (rc != SQLITE_DONE) return false;
  }
  if (!execSql(db, "DROP TABLE items_format1; DROP TABLE texts; DROP TABLE blobs;")) return false;
  Statement meta(db, "INSERT INTO meta(key, value) VALUES('format', ?1)");
  return meta.bind(1, std::string(kFormat)).run();
}

// Brings a store to the current format; a VYK_* status.
int upgradeStore(sqlite3* db) {
  // A missing format row reads as "1". The lambda returns false only when the query itself fails.
  auto format = [db](std::string& out) {
    Statement meta(db, "SELECT value FROM meta WHERE key = 'format'");
    int rc = meta.step();
    out = rc == SQLITE_ROW ? meta.text(0) : std::string("1");
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  };
  // Stores made before the index of unindexed records existed get it here,
  // so that indexing with nothing to do costs nothing at any size.
  auto indexUnindexed = [db] {
    return execSql(db, "CREATE INDEX IF NOT EXISTS records_unindexed ON records(number) WHERE indexed = 0")
               ? VYK_OK
               : VYK_ERR_STORE_IO;
  };
  std::string found;
  // Current format: only the index is ensured. Any format other than "1" is refused with the file
  // untouched.
  if (!format(found)) return VYK_ERR_STORE_IO;
  if (found == kFormat) return indexUnindexed();
  if (found != "1") return VYK_ERR_STORE_FORMAT;
  Transaction tx(db);
  // The format is read again once the write lock is held, so the decision below rests on the state
  // under that lock.
  if (!tx.begun() || !format(found)) return VYK_ERR_STORE_IO;
  // Another process may have been first.
  if (found != kFormat && !(migrateFromFormat1(db) && tx.commit())) return VYK_ERR_STORE_IO;
  return indexUnindexed();
}

}  // namespace

int createStoreFile(const std::string& dir, const std::string& name, const Design& design, std::string& error) {
  if (!validStoreName(name)) {
    error = "invalid store name \"" + name + "\" (letters, digits and _, at most 64)";
    return VYK_ERR_STORE_NAME;
  }
  // Opened with 0640 permissions; O_NOFOLLOW refuses a symbolic link at the path.
  std::string path = storeFilePath(dir, name);
  // O_EXCL so that two creators cannot both believe they made the store.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) {
    if (errno == EEXIST) {
      error = "store " + name + " exists";
      return VYK_ERR_STORE_EXISTS;
    }
    error = "cannot create " + path + ": " + std::strerror(errno);
    return VYK_ERR_STORE_IO;
  }
  // The empty file is closed at once. SQLite treats an empty file as a new database, so it can be
  // opened without the create flag.
  close(fd);
  sqlite3* db = openDatabase(path, false);
  // WAL is set before BEGIN, because the journal mode cannot change to or from WAL inside a
  // transaction. The && chain stops at the first failure.
  bool ok = db != nullptr && execSql(db, "PRAGMA journal_mode=WAL") && execSql(db, "BEGIN") && execSql(db, kSchema) &&
            execSql(db, kValueTables) && writeDesign(db, design);
  if (ok) {
    Statement meta(db, "INSERT INTO meta(key, value) VALUES('name', ?1), ('format', ?2)");
    ok = meta.bind(1, name).bind(2, std::string(kFormat)).run() && execSql(db, "COMMIT");
  }
  // The error text is taken before the handle is closed, since sqlite3_errmsg needs the handle.
  if (!ok) error = "cannot write " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "open failed");
  sqlite3_close(db);
  if (!ok) {
    // Removing all three files leaves no half-made store, and the name becomes free again.
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    return VYK_ERR_STORE_IO;
  }
  return VYK_OK;
}

int dropStoreFile(const std::string& dir, const std::string& name, std::string& error) {
  if (!validStoreName(name)) {
    error = "invalid store name \"" + name + "\"";
    return VYK_ERR_STORE_NAME;
  }
  std::string path = storeFilePath(dir, name);
  // Only the main file decides the result. The -wal and -shm companions are removed afterwards,
  // ignoring failures, since they may not exist.
  if (unlink(path.c_str()) != 0) {
    if (errno == ENOENT) {
      error = "store " + name + " does not exist";
      return VYK_ERR_NO_STORE;
    }
    error = "cannot remove " + path + ": " + std::strerror(errno);
    return VYK_ERR_STORE_IO;
  }
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
  return VYK_OK;
}

int openStoreFile(const std::string& dir, const std::string& name, Connection& db, Design& design,
                  std::string& createdName) {
  // Any earlier connection and its cached statements are released first, so db is empty on every
  // failure return.
  db.reset(nullptr);
  if (!validStoreName(name)) return VYK_ERR_STORE_NAME;
  std::string path = storeFilePath(dir, name);
  // Checked ahead of time so that a missing file gives VYK_ERR_NO_STORE rather than a failed open.
  if (access(path.c_str(), F_OK) != 0) return VYK_ERR_NO_STORE;
  sqlite3* conn = openDatabase(path, false);
  if (conn == nullptr) return VYK_ERR_STORE_IO;
  int status = upgradeStore(conn);
  if (status == VYK_OK && !loadDesign(conn, design)) status = VYK_ERR_STORE_IO;
  if (status != VYK_OK) {
    sqlite3_close(conn);
    return status;
  }
  {
    // The braces end this private statement before the handle passes to db. A store without a name
    // row reports the requested name.
    Statement meta(conn, "SELECT value FROM meta WHERE key = 'name'");
    createdName = meta.step() == SQLITE_ROW ? meta.text(0) : name;
  }
  // In WAL mode, NORMAL does not sync on every commit: the file stays consistent, but the last
  // commits may be lost on power failure. A failure here is ignored.
  execSql(conn, "PRAGMA synchronous=NORMAL");
  db.reset(conn);
  return VYK_OK;
}

}  // namespace norbrtl
