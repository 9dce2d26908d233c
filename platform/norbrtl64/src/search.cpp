// Commands, search sets and indexing.
#include <algorithm>
#include <ctime>

#include "ccl.h"
#include "indexer.h"
#include "runtime.h"
#include "sqlite_db.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

// Records whose indexed value of the field equals the term, or begins with it.
bool matchCondition(StoreHandle& store, int field, const std::string& term, bool prefix, std::vector<int64_t>& out) {
  // The term is folded with lowerAscii before matching, so the lookup does not depend on the
  // letter case of the term as given.
  std::string low = lowerAscii(term);
  std::string high;
  if (prefix) {
    // The smallest byte string above every string that begins with low.
    high = low;
    while (!high.empty() && static_cast<unsigned char>(high.back()) == 0xFF) high.pop_back();
    if (!high.empty()) high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
  }
  // Three forms of the query: an exact match, an open-ended range when no upper bound exists, or
  // the half-open range [low, high), which covers exactly the values that begin with low.
  const char* sql = !prefix ? "SELECT DISTINCT record FROM terms WHERE field = ?1 AND value = ?2"
                    : high.empty()
                        ? "SELECT DISTINCT record FROM terms WHERE field = ?1 AND value >= ?2"
                        : "SELECT DISTINCT record FROM terms WHERE field = ?1 AND value >= ?2 AND value < ?3";
  Statement find(store.db, sql);
  // The bounds are bound as blobs, so the range limits are compared as raw bytes.
  find.bind(1, field).bindBlob(2, low);
  if (prefix && !high.empty()) find.bindBlob(3, high);
  int rc;
  while ((rc = find.step()) == SQLITE_ROW) out.push_back(find.integer(0));
  // std::set_intersection in runFind needs sorted input; DISTINCT already removed duplicates.
  std::sort(out.begin(), out.end());
  // A false result means stepping ended on an error rather than at the end of the rows; out may
  // then hold a partial list.
  return rc == SQLITE_DONE;
}

// Called with sessionLock() held by VykExecuteCcl. The store lock is taken inside it, so the lock
// order is session first, then store.
int runFind(Session& s, const CclCommand& cmd, int* result) {
  if (!s.openedStore) return VYK_ERR_NO_STORE_OPEN;
  StoreHandle& store = *s.openedStore;
  // Every field name is resolved before any query runs, so one unknown field fails the whole
  // command and no set is created.
  std::vector<int> fields;
  for (const CclCondition& c : cmd.conditions) {
    const FieldDef* f = store.design.byName(c.field);
    if (f == nullptr) return VYK_ERR_NO_FIELD;
    fields.push_back(f->number);
  }
  SearchSet set;
  {
    std::lock_guard<std::mutex> guard(store.lock);
    // Conditions are combined as AND: each condition's hits are intersected with the records
    // gathered so far. With no conditions at all, the set stays empty and terms is 0.
    for (size_t i = 0; i < cmd.conditions.size(); ++i) {
      std::vector<int64_t> hits;
      if (!matchCondition(store, fields[i], cmd.conditions[i].term, cmd.conditions[i].prefix, hits))
        return VYK_ERR_STORE_IO;
      if (i == 0) {
        set.records = std::move(hits);
      } else {
        std::vector<int64_t> both;
        std::set_intersection(set.records.begin(), set.records.end(), hits.begin(), hits.end(),
                              std::back_inserter(both));
        set.records = std::move(both);
      }
    }
  }
  // A set number is used up only when the search succeeds. Numbering starts at 1, so lastSet 0
  // never names a real set.
  set.number = s.nextSet++;
  set.store = s.openedStore;
  set.terms = static_cast<int>(cmd.conditions.size());
  s.lastSet = set.number;
  if (result != nullptr) *result = set.number;
  s.sets[set.number] = std::move(set);
  return VYK_OK;
}

// The set still holds its record list after the deletion; records already gone are skipped here
// and are not counted.
int deleteSetRecords(Session& s, int number, int* result) {
  auto it = s.sets.find(number);
  if (it == s.sets.end()) return VYK_ERR_NO_SET;
  StoreHandle& store = *it->second.store;
  int deleted = 0;
  std::lock_guard<std::mutex> guard(store.lock);
  // All deletions run inside one transaction. Any failure returns before commit, so the commit
  // that makes the deletions final never runs.
  Transaction tx(store.db);
  if (!tx.begun()) return VYK_ERR_STORE_IO;
  for (int64_t record : it->second.records) {
    // Checks that the record still exists, because another command may have deleted it after the
    // search.
    Statement exists(store.db, "SELECT 1 FROM records WHERE number = ?1");
    exists.bind(1, record);
    int rc = exists.step();
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW || !deleteRecordRows(store.db, record)) return VYK_ERR_STORE_IO;
    ++deleted;
  }
  if (!tx.commit()) return VYK_ERR_STORE_IO;
  if (result != nullptr) *result = deleted;
  return VYK_OK;
}

}  // namespace

}  // namespace norbrtl

using namespace norbrtl;

KVO_API int VykExecuteCcl(const char* line, int* result) {
  if (line == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  // result is zeroed before parsing, so a caller sees 0 on every failure that follows.
  if (result != nullptr) *result = 0;
  CclCommand cmd;
  // Parsing happens before the session lock is taken, so a malformed line never waits on the lock.
  if (!parseCcl(line, cmd)) return setStatus(VYK_ERR_SYNTAX);
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  switch (cmd.kind) {
    case CclCommand::Open: {
      std::shared_ptr<StoreHandle> store;
      int status = sessionStore(cmd.store, store);
      if (!odd(status)) return setStatus(status);
      // Later Find commands search this store; the handle stays cached in s.stores as well.
      s.openedStore = store;
      return setStatus(VYK_OK);
    }
    case CclCommand::Find:
      return setStatus(runFind(s, cmd, result));
    case CclCommand::DropSets:
      // Set 0 drops every set and reports how many there were; any other number drops just that
      // set and reports 1.
      if (cmd.set == 0) {
        if (result != nullptr) *result = static_cast<int>(s.sets.size());
        s.sets.clear();
        return setStatus(VYK_OK);
      }
      if (s.sets.erase(cmd.set) == 0) return setStatus(VYK_ERR_NO_SET);
      if (result != nullptr) *result = 1;
      return setStatus(VYK_OK);
    case CclCommand::DeleteRecords:
      return setStatus(deleteSetRecords(s, cmd.set, result));
  }
  return setStatus(VYK_ERR_SYNTAX);
}

KVO_API int VykSearchInfo(int set, int item, long long* value) {
  if (value == nullptr || set < 0) return setStatus(VYK_ERR_ARGUMENT);
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  // Set 0 stands for the most recent search; item 1 gives the set number, item 2 its hit count.
  auto it = s.sets.find(set == 0 ? s.lastSet : set);
  if (it == s.sets.end()) return setStatus(VYK_ERR_NO_SET);
  switch (item) {
    case 1:
      *value = it->second.number;
      break;
    case 2:
      *value = static_cast<long long>(it->second.records.size());
      break;
    default:
      return setStatus(VYK_ERR_INFO_ITEM);
  }
  return setStatus(VYK_OK);
}

KVO_API int VykSearchResult(int* set, long long* hits, int* terms, long long* storeRecords) {
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  auto it = s.sets.find(s.lastSet);
  if (it == s.sets.end()) return setStatus(VYK_ERR_NO_SET);
  if (set != nullptr) *set = it->second.number;
  if (hits != nullptr) *hits = static_cast<long long>(it->second.records.size());
  if (terms != nullptr) *terms = it->second.terms;
  // Both the session lock and the store lock are held while counting, in the same order that
  // runFind uses.
  if (storeRecords != nullptr) {
    // Counted only when asked: a count walks every record of the store.
    StoreHandle& store = *it->second.store;
    std::lock_guard<std::mutex> storeGuard(store.lock);
    Statement count(store.db, "SELECT count(*) FROM records");
    if (count.step() != SQLITE_ROW) return setStatus(VYK_ERR_STORE_IO);
    *storeRecords = count.integer(0);
  }
  return setStatus(VYK_OK);
}

KVO_API int VykIndex(const char* store, int mode) {
  (void)mode;
  if (store == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  std::shared_ptr<StoreHandle> handle;
  {
    // The session lock is released before the store lock is taken, so a long indexing run does not
    // hold up other session calls.
    std::lock_guard<std::mutex> guard(sessionLock());
    int status = sessionStore(store, handle);
    if (!odd(status)) return setStatus(status);
  }
  std::lock_guard<std::mutex> guard(handle->lock);
  return setStatus(indexChangedRecords(handle->db, handle->design) ? VYK_OK : VYK_ERR_STORE_IO);
}

KVO_API int VykBatchLoadIndex(int kind, const char* store, const char* text) {
  if (store == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  std::shared_ptr<StoreHandle> handle;
  {
    std::lock_guard<std::mutex> guard(sessionLock());
    int status = sessionStore(store, handle);
    if (!odd(status)) return setStatus(status);
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // The request time is recorded in UTC, in a format such as 2000-01-31T12:00:00Z.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  {
    // The request stays in the store until a run carries it out, also when
    // this process ends first.
    std::lock_guard<std::mutex> guard(handle->lock);
    Statement add(handle->db, "INSERT INTO index_requests(kind, text, requested) VALUES(?1, ?2, ?3)");
    // A null text is stored as an empty string.
    add.bind(1, kind).bind(2, std::string(text == nullptr ? "" : text)).bind(3, std::string(stamp));
    if (!add.run()) return setStatus(VYK_ERR_STORE_IO);
  }
  // Scheduling happens after the store lock is released.
  scheduleIndexing(handle->dir, handle->name);
  return setStatus(VYK_OK);
}

KVO_API int VykGetRecordInSearchRis(VykRecord record, int set, int hit, int* recordNumber, long long* hitCount) {
  if (set < 0) return setStatus(VYK_ERR_ARGUMENT);
  auto rec = recordHandles().get(record);
  if (!rec) return setStatus(VYK_ERR_HANDLE);
  std::shared_ptr<StoreHandle> store;
  int64_t number = 0;
  long long count = 0;
  {
    std::lock_guard<std::mutex> guard(sessionLock());
    Session& s = session();
    if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
    auto it = s.sets.find(set == 0 ? s.lastSet : set);
    if (it == s.sets.end()) return setStatus(VYK_ERR_NO_SET);
    count = static_cast<long long>(it->second.records.size());
    // hit counts from 1: hit 1 is records[0], and hit equal to count is the last record.
    if (hit < 1 || hit > count) return setStatus(VYK_ERR_NO_HIT);
    number = it->second.records[static_cast<size_t>(hit) - 1];
    store = it->second.store;
  }
  std::lock_guard<std::mutex> guard(rec->lock);
  // A control bound under an earlier login is dropped here and rebound below to the set's store in
  // read mode. A control still bound to a different store is refused.
  if (boundStatus(*rec) == VYK_ERR_NOT_LOGGED_IN) rec->store.reset();
  if (!rec->store) {
    rec->store = store;
    rec->generation = sessionGeneration();
    rec->mode = VYK_MODE_READ;
  } else if (rec->store != store) {
    return setStatus(VYK_ERR_ARGUMENT);
  }
  int status = loadInto(*rec, number);
  // The record was found by the search but has since been deleted, so this case is reported apart
  // from an unknown number.
  if (status == VYK_ERR_NO_RECORD) status = VYK_ERR_RECORD_GONE;
  if (status == VYK_OK) {
    // Outputs are written only when the load succeeds.
    if (recordNumber != nullptr) *recordNumber = static_cast<int>(number);
    if (hitCount != nullptr) *hitCount = count;
  }
  return setStatus(status);
}
