#include "store_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norbrtl64/norbrtl.h"
#include "sqlite_db.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

const char* const kSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE design_fields(number INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " type INTEGER NOT NULL, flags INTEGER NOT NULL, indexed INTEGER NOT NULL);"
    "CREATE TABLE design_properties(number INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE records(number INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,"
    " parts INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE items(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
    " idx INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY(record, part, field, idx)) WITHOUT ROWID;"
    "CREATE TABLE texts(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
    " body BLOB NOT NULL, PRIMARY KEY(record, part, field)) WITHOUT ROWID;"
    "CREATE TABLE blobs(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
    " data BLOB NOT NULL, PRIMARY KEY(record, part, field)) WITHOUT ROWID;"
    "CREATE TABLE terms(field INTEGER NOT NULL, value BLOB NOT NULL, record INTEGER NOT NULL);"
    "CREATE INDEX terms_by_value ON terms(field, value);"
    "CREATE INDEX terms_by_record ON terms(record);"
    "CREATE TABLE index_requests(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, text TEXT NOT NULL,"
    " requested TEXT NOT NULL);";

}  // namespace

int createStoreFile(const std::string& dir, const std::string& name, const Design& design, std::string& error) {
  if (!validStoreName(name)) {
    error = "invalid store name \"" + name + "\" (letters, digits and _, at most 64)";
    return VYK_ERR_STORE_NAME;
  }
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
  close(fd);
  sqlite3* db = openDatabase(path, false);
  bool ok = db != nullptr && execSql(db, "PRAGMA journal_mode=WAL") && execSql(db, "BEGIN") &&
            execSql(db, kSchema) && writeDesign(db, design);
  if (ok) {
    Statement meta(db, "INSERT INTO meta(key, value) VALUES('name', ?1)");
    ok = meta.bind(1, name).run() && execSql(db, "COMMIT");
  }
  if (!ok) error = "cannot write " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "open failed");
  sqlite3_close(db);
  if (!ok) {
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

int openStoreFile(const std::string& dir, const std::string& name, sqlite3** db, Design& design,
                  std::string& createdName) {
  *db = nullptr;
  if (!validStoreName(name)) return VYK_ERR_STORE_NAME;
  std::string path = storeFilePath(dir, name);
  if (access(path.c_str(), F_OK) != 0) return VYK_ERR_NO_STORE;
  sqlite3* conn = openDatabase(path, false);
  if (conn == nullptr) return VYK_ERR_STORE_IO;
  if (!loadDesign(conn, design)) {
    sqlite3_close(conn);
    return VYK_ERR_STORE_IO;
  }
  Statement meta(conn, "SELECT value FROM meta WHERE key = 'name'");
  createdName = meta.step() == SQLITE_ROW ? meta.text(0) : name;
  execSql(conn, "PRAGMA synchronous=NORMAL");
  *db = conn;
  return VYK_OK;
}

}  // namespace norbrtl
