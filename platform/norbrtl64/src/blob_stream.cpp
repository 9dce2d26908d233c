/*
 * Serves block reads of one value stored apart through a BlobStream. read reuses the open handle
 * while the value, owner record and version match the last call. Otherwise open checks ownership
 * and opens a fresh handle inside a read transaction on the stream's own connection. close ends
 * that transaction, so the snapshot lasts from the check to the final block or a failure.
 */
#include "blob_stream.h"

#include <cstdint>

#include "norbrtl64/norbrtl.h"
#include "sqlite_db.h"

namespace norbrtl {

BlobStream::~BlobStream() {
  close();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void BlobStream::close() {
  if (blob_ != nullptr) sqlite3_blob_close(blob_);
  blob_ = nullptr;
  id_ = 0;
  // COMMIT only while a transaction is open, which is when autocommit is off.
  if (db_ != nullptr && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

int BlobStream::open(sqlite3* store, const Owner& owner, const Value& value) {
  close();
  // The connection is opened once from the store's file name and kept across values until
  // destruction.
  if (db_ == nullptr) {
    const char* path = sqlite3_db_filename(store, "main");
    if (path == nullptr || path[0] == '\0') return VYK_ERR_STORE_IO;
    db_ = openDatabase(path, false);
    if (db_ == nullptr) return VYK_ERR_STORE_IO;
  }
  // One read transaction from the check to the last block: the value
  // checked is the value read.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return VYK_ERR_STORE_IO;
  int status = VYK_OK;
  {
    Statement check(db_, "SELECT 1 FROM large_values WHERE id = ?1 AND owner = ?2 AND stamp <= ?3");
    check.bind(1, value.stored).bind(2, owner.record).bind(3, owner.version);
    int rc = check.step();
    // No row means the value is gone, belongs to another record, or was stamped after the owner's
    // version.
    if (rc == SQLITE_DONE) status = VYK_ERR_RECORD_CHANGED;
    else if (rc != SQLITE_ROW) status = VYK_ERR_STORE_IO;
  }
  if (status == VYK_OK &&
      sqlite3_blob_open(db_, "main", "large_values", "data", value.stored, 0, &blob_) != SQLITE_OK) {
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    status = VYK_ERR_STORE_IO;
  }
  if (status != VYK_OK) {
    close();
    return status;
  }
  id_ = value.stored;
  record_ = owner.record;
  version_ = owner.version;
  return VYK_OK;
}

int BlobStream::read(sqlite3* store, const Owner& owner, const Value& value, size_t offset, size_t n, char* out) {
  if (n == 0) return VYK_OK;
  // sqlite3_blob_read takes int length and offset, so the end must fit in 32 bits.
  if (offset + n > static_cast<size_t>(INT32_MAX)) return VYK_ERR_TOO_LARGE;
  bool same = blob_ != nullptr && id_ == value.stored && record_ == owner.record && version_ == owner.version;
  if (!same) {
    if (int status = open(store, owner, value); status != VYK_OK) return status;
  }
  int rc = sqlite3_blob_read(blob_, out, static_cast<int>(n), static_cast<int>(offset));
  if (rc != SQLITE_OK) {
    close();
    return VYK_ERR_STORE_IO;
  }
  // The last block read lets the snapshot go at once.
  if (offset + n >= static_cast<size_t>(value.storedSize)) close();
  return VYK_OK;
}

}  // namespace norbrtl
