// Small RAII wrappers over SQLite: a connection and prepared statements with
// bound parameters (values never become SQL text).
#ifndef NORBRTL64_SQLITE_DB_H
#define NORBRTL64_SQLITE_DB_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace norbrtl {

class Statement {
public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view text);      // as TEXT
  Statement& bindBlob(int index, std::string_view bytes);  // as BLOB
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Runs to completion; true on SQLITE_DONE.
  bool run();
  void reset();
  int64_t integer(int column) const;
  std::string text(int column) const;   // TEXT or BLOB bytes

private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement without parameters; true on success.
bool execSql(sqlite3* db, const char* sql);

// Opens a store or account file; null on failure. create: the file may be
// made. Every connection waits up to 10 s for another writer.
sqlite3* openDatabase(const std::string& path, bool create);

// A transaction that rolls back unless committed.
class Transaction {
public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  bool begun() const { return begun_; }
  bool commit();

private:
  sqlite3* db_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace norbrtl

#endif
