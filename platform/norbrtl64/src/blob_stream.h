// A large value read block by block through one open handle. Opening the
// value again for every block walks its pages from the start each time, so
// a whole read would cost the square of its size. The handle lives on a
// connection of its own: the read snapshot it holds stays apart from the
// store's connection, which goes on seeing what other writers commit.
#ifndef NORBRTL64_BLOB_STREAM_H
#define NORBRTL64_BLOB_STREAM_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "record_data.h"

namespace norbrtl {

class BlobStream {
public:
  BlobStream() = default;
  ~BlobStream();
  BlobStream(const BlobStream&) = delete;
  BlobStream& operator=(const BlobStream&) = delete;

  // Bytes [offset, offset+n) of a value stored apart, as readValue gives
  // them; store is the store's connection (it names the file).
  int read(sqlite3* store, const Owner& owner, const Value& value, size_t offset, size_t n, char* out);
  // Lets go of the value and the snapshot.
  void close();

private:
  int open(sqlite3* store, const Owner& owner, const Value& value);

  sqlite3* db_ = nullptr;
  sqlite3_blob* blob_ = nullptr;
  int64_t id_ = 0;
  int64_t record_ = 0;
  int64_t version_ = 0;
};

}  // namespace norbrtl

#endif
