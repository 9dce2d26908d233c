// Shared state of the runtime library: the session, open stores, record
// controls, cursors and design snapshots behind their handles.
#ifndef NORBRTL64_RUNTIME_H
#define NORBRTL64_RUNTIME_H

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "blob_stream.h"
#include "design.h"
#include "norbrtl64/norbrtl.h"
#include "record_data.h"
#include "sqlite_db.h"

namespace norbrtl {

// Records the calling thread's status and returns it.
int setStatus(int status);
int lastStatus();
// Text of a status; null when there is none.
const char* statusText(int status);
// The iconv name of a session character set; null for an unknown one.
const char* charsetName(int id);
// Copies text into a caller's buffer with in/out length; VYK_OK,
// VYK_TRUNCATED, or VYK_ERR_ARGUMENT for a bad buffer.
int copyOut(const std::string& text, char* buffer, int* length);

struct StoreHandle {
  std::mutex lock;  // one statement sequence at a time on the connection
  Connection db;
  Design design;
  std::string name;  // as created
  std::string dir;   // the store directory it was opened in
  // Record numbers reserved for this connection's new records: next to
  // last, both included; none when next is 0 or past last.
  int64_t nextNumber = 0;
  int64_t lastNumber = 0;
};

struct SearchSet {
  int number = 0;
  std::shared_ptr<StoreHandle> store;
  std::vector<int64_t> records;
  int terms = 0;
};

struct Session {
  bool open = false;
  std::string user;
  std::string storeDir;
  int cacheKiB = 0;
  int charset = VYK_CHARSET_UTF8;
  int dateCode = 1;
  char separators[2] = {'-', '-'};
  std::vector<std::string> queryTerms;
  int baffitMode = 1;
  std::string currentStore;
  VykRecord currentRecord = nullptr;
  int currentField = 0;
  int currentIndex = 0;
  std::deque<std::pair<int, std::string>> messages;
  std::map<std::string, std::shared_ptr<StoreHandle>> stores;  // by folded name
  std::shared_ptr<StoreHandle> openedStore;                    // OPN
  std::map<int, SearchSet> sets;
  int nextSet = 1;
  int lastSet = 0;
};

// The process's session; hold sessionLock() while using it.
Session& session();
std::mutex& sessionLock();
// Opens (or finds) a store for the open session; a VYK_* status. Caller
// holds sessionLock().
int sessionStore(const std::string& name, std::shared_ptr<StoreHandle>& out);
// Resets the session to its closed state. Caller holds sessionLock().
void closeSession(Session& s);
// Seeds a newly opened session from the settings file. Caller holds the lock.
void applySettings(Session& s);

// Each login or logout starts a new generation; controls bound under an
// older one are refused, so a logout ends access through them.
uint64_t sessionGeneration();

struct RecordState {
  std::mutex lock;
  bool closed = false;
  std::shared_ptr<StoreHandle> store;
  uint64_t generation = 0;
  int mode = 0;
  int64_t number = 0;    // 0: not stored yet
  int64_t version = 0;   // the stored record's version when loaded or written
  std::string name;      // stored name, or the name a new record gets
  std::string moveName;  // mode 10: the name the copy gets
  RecordData data;
  int selectedPart = 0;  // 0: head
};

struct CursorState {
  std::shared_ptr<RecordState> record;
  const StoreHandle* store = nullptr;  // the store the cursor was set in
  int field = 0;                       // signed: negative marks re-extraction
  int index = 0;
  int part = 0;
  FieldDef def;
  bool replaceText = false;
  // The large value that block reads go through, kept open between blocks.
  std::shared_ptr<BlobStream> stream;
};

struct DesignState {
  Design design;
  std::string store;
};

struct FieldState {
  FieldDef def;
};

// Handles are numbers that are never reused, so a stale one is refused.
template <class T>
class HandleTable {
public:
  void* add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> guard(lock_);
    next_ += 16;
    void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(next_));
    map_[handle] = std::move(object);
    return handle;
  }
  std::shared_ptr<T> get(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = map_.find(handle);
    return it == map_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> remove(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = map_.find(handle);
    if (it == map_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    map_.erase(it);
    return object;
  }

private:
  std::mutex lock_;
  uintptr_t next_ = 0x10000;
  std::unordered_map<void*, std::shared_ptr<T>> map_;
};

HandleTable<RecordState>& recordHandles();
HandleTable<CursorState>& cursorHandles();
HandleTable<DesignState>& designHandles();
HandleTable<FieldState>& fieldHandles();

// VYK_OK when the control is bound in the current session (caller holds the
// control's lock), else VYK_ERR_NOT_BOUND or VYK_ERR_NOT_LOGGED_IN.
int boundStatus(const RecordState& rec);

// Loads a stored record into a control (caller holds the control's lock).
int loadInto(RecordState& rec, int64_t number);

// ASCII case folding of bytes.
std::string foldBytes(const std::string& text);

}  // namespace norbrtl

#endif
