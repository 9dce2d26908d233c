// VykReadHeadFields: a few head fields of every record of a store in one
// pass, for callers that would otherwise load each record by its name.
#include <string>
#include <vector>

#include "runtime.h"
#include "sqlite_db.h"

using namespace norbrtl;

namespace {

constexpr int kMaxHeadFields = 16;

// One row per record holding any of the fields: subfield 1 of each, a large
// value read from its own table. The texts live as long as the process, so
// the connection keeps each prepared (it knows a statement by its text's
// address).
const char* HeadFieldsQuery(int count) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out(kMaxHeadFields + 1);
    for (int fields = 1; fields <= kMaxHeadFields; ++fields) {
      std::string sql =
          "SELECT i.record, i.field, coalesce(i.value, l.data) FROM items i LEFT JOIN large_values l ON l.id = "
          "i.large WHERE i.part = 0 AND i.idx = 1 AND i.field IN (";
      for (int n = 1; n <= fields; ++n) sql += (n > 1 ? ",?" : "?") + std::to_string(n);
      out[fields] = sql + ") ORDER BY i.record";
    }
    return out;
  }();
  return texts[static_cast<size_t>(count)].c_str();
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
  std::vector<std::string> values(static_cast<size_t>(count));
  std::vector<bool> present(static_cast<size_t>(count));
  std::vector<const char*> pointers(static_cast<size_t>(count));
  std::vector<int> lengths(static_cast<size_t>(count));
  int64_t record = 0;
  auto deliver = [&]() {
    for (int n = 0; n < count; ++n) {
      pointers[n] = present[n] ? values[n].c_str() : nullptr;
      lengths[n] = present[n] ? static_cast<int>(values[n].size()) : 0;
    }
    return callback(user, static_cast<int>(record), pointers.data(), lengths.data());
  };
  std::lock_guard<std::mutex> guard(handle->lock);
  // One statement: every row comes from the same state of the store.
  Statement rows(handle->db, HeadFieldsQuery(count));
  for (int n = 0; n < count; ++n) rows.bind(n + 1, fields[n]);
  int rc;
  bool any = false;
  while ((rc = rows.step()) == SQLITE_ROW) {
    int64_t number = rows.integer(0);
    if (any && number != record) {
      if (deliver() != 0) return setStatus(VYK_OK);
      for (int n = 0; n < count; ++n) present[n] = false;
    }
    record = number;
    any = true;
    int64_t field = rows.integer(1);
    for (int n = 0; n < count; ++n) {
      if (fields[n] == field) {
        values[n].assign(rows.bytes(2));
        present[n] = true;
      }
    }
  }
  if (rc != SQLITE_DONE) return setStatus(VYK_ERR_STORE_IO);
  if (any) deliver();
  return setStatus(VYK_OK);
}
