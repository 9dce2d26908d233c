// Small RAII wrappers over SQLite: a connection with its prepared statements
// and statements with bound parameters (values never become SQL text).
#ifndef NORBRTL64_SQLITE_DB_H
#define NORBRTL64_SQLITE_DB_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norbrtl {

// A connection that keeps the statements it runs prepared, so that a record
// write does not parse its SQL again. Not thread-safe: callers serialize.
class Connection {
public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes over db (closing the one held).
  void reset(sqlite3* db);
  sqlite3* get() const { return db_; }
  operator sqlite3*() const { return db_; }

private:
  friend class Statement;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  sqlite3* db_ = nullptr;
  // Keyed by the address of the SQL text: every text is a literal.
  std::unordered_map<const char*, Cached> cache_;
};

class Statement {
public:
  // A statement of its own, finalized at the end.
  Statement(sqlite3* db, const char* sql);
  // The connection's prepared statement for sql, reset at the end.
  Statement(Connection& connection, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view text);       // as TEXT
  Statement& bindBlob(int index, std::string_view bytes);  // as BLOB (copied)
  // As BLOB without a copy: bytes must stay until the statement is reset.
  Statement& bindBlobStatic(int index, std::string_view bytes);
  Statement& bindNull(int index);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Runs to completion; true on SQLITE_DONE.
  bool run();
  void reset();
  int64_t integer(int column) const;
  bool isNull(int column) const;
  std::string text(int column) const;  // TEXT or BLOB bytes
  // The same bytes in place, valid until the next step or reset.
  std::string_view bytes(int column) const;

private:
  sqlite3_stmt* stmt_ = nullptr;
  Connection::Cached* cached_ = nullptr;
};

// Runs a statement without parameters; true on success.
bool execSql(sqlite3* db, const char* sql);

// Opens a store or account file; null on failure. create: the file may be
// made. Every connection waits up to 10 s for another writer.
sqlite3* openDatabase(const std::string& path, bool create);
// A read-only connection for one thread's use alone; null on failure.
sqlite3* openReader(const std::string& path);

// A transaction that rolls back unless committed. On a Connection its
// statements stay prepared between transactions.
class Transaction {
public:
  explicit Transaction(sqlite3* db);
  explicit Transaction(Connection& connection);
  ~Transaction();
  bool begun() const { return begun_; }
  bool commit();

private:
  bool run(const char* sql);
  sqlite3* db_;
  Connection* connection_ = nullptr;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace norbrtl

#endif
