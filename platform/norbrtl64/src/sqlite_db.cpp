/*
 * Wraps SQLite handles so their cleanup follows the lifetime of C++ objects. A Connection owns a
 * database handle and a cache of persistent prepared statements, keyed by the address of their SQL
 * text. A Statement either prepares a private statement and finalizes it, or borrows the cached
 * one and marks it in use; when a borrowed one is released it is reset and its bindings cleared. A
 * failed prepare leaves a Statement with no handle: binds are skipped and step reports
 * SQLITE_MISUSE. Transaction issues BEGIN IMMEDIATE and rolls back in its destructor unless commit
 * succeeded; openDatabase and openReader configure SQLite once per process before opening.
 */
#include "sqlite_db.h"

#include <mutex>

namespace norbrtl {

Connection::~Connection() {
  // Reuses reset with null so the cached statements are finalized before the handle is closed.
  // sqlite3_close refuses to close a handle that still has unfinalized statements.
  reset(nullptr);
}

void Connection::reset(sqlite3* db) {
  // No Statement borrowing from this Connection may still exist here, because its cached_ points
  // into cache_, which is cleared next.
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = db;
}

Statement::Statement(sqlite3* db, const char* sql) {
  // A length of -1 makes SQLite read the SQL up to its NUL. On failure, whatever prepare left is
  // finalized; finalizing null is a no-op.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::Statement(Connection& connection, const char* sql) {
  // operator[] inserts an empty entry (no statement, not in use) the first time an address is
  // seen. Equal texts at different addresses therefore get separate entries.
  Connection::Cached& entry = connection.cache_[sql];
  // Resetting the cached statement now would disturb the outer user. The private statement leaves
  // cached_ null, so the destructor finalizes it.
  if (entry.inUse) {
    // The same text is already running (a nested use): take a private one.
    if (sqlite3_prepare_v2(connection.db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
    return;
  }
  // The statement is prepared only once per entry. If preparation fails, the entry keeps a null
  // statement, so the next use tries again, and this Statement stays without a handle.
  if (entry.stmt == nullptr &&
      sqlite3_prepare_v3(connection.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &entry.stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(entry.stmt);
    entry.stmt = nullptr;
    return;
  }
  entry.inUse = true;
  stmt_ = entry.stmt;
  cached_ = &entry;
}

// A borrowed statement is reset and its bindings cleared, so the next borrower starts before the
// first row with every parameter NULL. Then inUse is released.
Statement::~Statement() {
  if (cached_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->inUse = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement& Statement::bind(int index, int64_t value) {
  if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's view may end
  // right after the call.
  if (stmt_ != nullptr) sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  // A zero-length blob still has to be a blob, not NULL.
  if (stmt_ != nullptr)
    sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindBlobStatic(int index, std::string_view bytes) {
  if (stmt_ != nullptr)
    sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_STATIC);
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (stmt_ != nullptr) sqlite3_bind_null(stmt_, index);
  return *this;
}

// A Statement without a handle yields SQLITE_MISUSE, so run() on it returns false.
int Statement::step() {
  return stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_);
}

bool Statement::run() {
  int rc;
  // Rows are read and discarded; any code other than SQLITE_ROW ends the loop, and only
  // SQLITE_DONE counts as success.
  while ((rc = step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

// Unlike the destructor, this keeps a borrowed statement marked in use, so it can run again with
// new bindings.
void Statement::reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Column readers do not check for a handle; they need a statement whose last step returned
// SQLITE_ROW.
int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// Reading through column_blob returns the stored bytes unconverted, embedded NUL bytes included.
// Calling column_blob before column_bytes follows the order SQLite requires. A NULL or zero-length
// value gives an empty string.
std::string Statement::text(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

std::string_view Statement::bytes(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), static_cast<size_t>(n));
}

// sqlite3_exec runs several semicolon-separated statements and stops at the first failure; the
// error text is not returned.
bool execSql(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

namespace {

// Before the library's first connection: no allocation statistics, whose
// process-wide lock every allocation would otherwise take, so that
// connections on several threads do not queue for it. Too late (the
// process used SQLite before) leaves SQLite as it is.
void ConfigureOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

sqlite3* open(const std::string& path, int flags) {
  ConfigureOnce();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 may hand back a handle even when it fails, and that handle must still be
    // closed; closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 10000);
  // With 0, only primary result codes are returned, so callers can compare against SQLITE_OK,
  // SQLITE_ROW and SQLITE_DONE directly.
  sqlite3_extended_result_codes(db, 0);
  return db;
}

}  // namespace

sqlite3* openDatabase(const std::string& path, bool create) {
  // FULLMUTEX lets SQLite serialize calls on this connection from several threads. The reader
  // below uses NOMUTEX instead, hence its one-thread rule.
  return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0));
}

sqlite3* openReader(const std::string& path) {
  return open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a later write in the transaction cannot fail while
  // upgrading a lock. begun_ is false if that lock was not obtained within the busy timeout.
  begun_ = run("BEGIN IMMEDIATE");
}

Transaction::Transaction(Connection& connection) : db_(connection.get()), connection_(&connection) {
  begun_ = run("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // This also rolls back after a failed COMMIT, since done_ is then still false.
  if (begun_ && !done_) run("ROLLBACK");
}

bool Transaction::commit() {
  if (!begun_ || done_) return false;
  done_ = run("COMMIT");
  return done_;
}

bool Transaction::run(const char* sql) {
  // On a Connection, the literal's address is the cache key, so BEGIN, COMMIT and ROLLBACK each
  // stay prepared.
  if (connection_ == nullptr) return execSql(db_, sql);
  Statement statement(*connection_, sql);
  return statement.run();
}

}  // namespace norbrtl
