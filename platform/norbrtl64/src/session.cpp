// The session: login, settings, session information, symbols, the calling
// context and the server side that sets them.
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "accounts.h"
#include "baselib/config.h"
#include "indexer.h"
#include "norbrtl64/server.h"
#include "runtime.h"
#include "store_file.h"
#include "store_paths.h"

namespace norbrtl {

Session& session() {
  // Function-local statics are created on first use, and C++ makes that creation thread-safe. The
  // same holds for the lock and the four handle tables below.
  static Session s;
  return s;
}

std::mutex& sessionLock() {
  static std::mutex m;
  return m;
}

HandleTable<RecordState>& recordHandles() {
  static HandleTable<RecordState> t;
  return t;
}
HandleTable<CursorState>& cursorHandles() {
  static HandleTable<CursorState> t;
  return t;
}
HandleTable<DesignState>& designHandles() {
  static HandleTable<DesignState> t;
  return t;
}
HandleTable<FieldState>& fieldHandles() {
  static HandleTable<FieldState> t;
  return t;
}

namespace {
// Starts at 1 while RecordState::generation defaults to 0, so a control that was never bound never
// matches the current generation.
std::atomic<uint64_t> gGeneration{1};
}  // namespace

uint64_t sessionGeneration() {
  return gGeneration.load();
}

int boundStatus(const RecordState& rec) {
  if (!rec.store) return VYK_ERR_NOT_BOUND;
  // A control bound under an earlier generation is reported as not logged in, even after a new
  // login.
  return rec.generation == gGeneration.load() ? VYK_OK : VYK_ERR_NOT_LOGGED_IN;
}

std::string foldBytes(const std::string& text) {
  return lowerAscii(text);
}

int sessionStore(const std::string& name, std::shared_ptr<StoreHandle>& out) {
  Session& s = session();
  if (!s.open) return VYK_ERR_NOT_LOGGED_IN;
  if (!validStoreName(name)) return VYK_ERR_STORE_NAME;
  // Stores are cached by folded name, so "Books" and "BOOKS" share one handle and one connection.
  std::string key = lowerAscii(name);
  auto it = s.stores.find(key);
  if (it != s.stores.end()) {
    out = it->second;
    return VYK_OK;
  }
  auto store = std::make_shared<StoreHandle>();
  // store->name takes the spelling from openStoreFile, not the folded key.
  int status = openStoreFile(s.storeDir, name, store->db, store->design, store->name);
  if (!odd(status)) return status;
  store->dir = s.storeDir;
  // Requests that a process left behind when it ended are carried out now.
  if (hasIndexRequests(store->db)) scheduleIndexing(store->dir, name);
  if (s.cacheKiB > 0) {
    std::string pragma = "PRAGMA cache_size=-" + std::to_string(s.cacheKiB);
    sqlite3_exec(store->db, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  s.stores[key] = store;
  out = store;
  return VYK_OK;
}

void closeSession(Session& s) {
  // Replacing the whole session drops the cached stores, sets, messages and current item. Raising
  // the generation then cuts off every control bound before.
  s = Session{};
  ++gGeneration;
}

void applySettings(Session& s) {
  // Values that do not parse keep their defaults.
  Config* conf = Config_Open(settingsFilePath(s.storeDir).c_str());
  if (conf == nullptr) return;
  // Only entries of the file's first section are read.
  ConfigSection* root = conf->first;
  if (ConfigEntry* e = Config_GetEntry(root, "DateFormat")) {
    int code = std::atoi(e->value);
    // Only codes 1 to 17 are accepted, the same range that VykServerSetDateFormat enforces.
    if (code >= 1 && code <= 17) s.dateCode = code;
  }
  if (ConfigEntry* e = Config_GetEntry(root, "DateSeparators")) {
    // The separators are taken only when exactly two characters are given.
    if (std::strlen(e->value) == 2) {
      s.separators[0] = e->value[0];
      s.separators[1] = e->value[1];
    }
  }
  if (ConfigEntry* e = Config_GetEntry(root, "Charset")) {
    int id = std::atoi(e->value);
    if (id == VYK_CHARSET_LATIN1 || id == VYK_CHARSET_UTF8 || id == VYK_CHARSET_CP1252) s.charset = id;
  }
  Config_Close(conf);
}

namespace {

// A null password skips the account check; the server-side open uses that. The directory lookup
// and the login check run before the session lock is taken.
int openFor(const std::string& user, const std::string* password, int cacheKiB) {
  std::string dir;
  std::string why;
  if (!storeDirectory(dir, why)) return VYK_ERR_NO_DATA_AREA;
  if (password != nullptr && !checkLogin(dir, user, *password)) return VYK_ERR_LOGIN;
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  // Any previous session is closed first, so a new login ends the old session's stores, sets and
  // bound controls.
  closeSession(s);
  s.open = true;
  s.user = user;
  s.storeDir = dir;
  // A negative cache size is treated as 0, which leaves SQLite's default cache in place.
  s.cacheKiB = cacheKiB > 0 ? cacheKiB : 0;
  applySettings(s);
  return VYK_OK;
}

// Canonical spellings that VykShellSymbol returns for a matching word.
const char* const kSymbols[] = {"OPN", "FIN", "DEL", "SXX", "RXX", "WHR", "ANR", "ORX", "JAN", "FEB",
                                "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

}  // namespace norbrtl

using namespace norbrtl;

KVO_API int VykStartOrvo(const char* user, const char* password, int options, int cacheKiB) {
  (void)options;
  if (user == nullptr || password == nullptr || user[0] == '\0') return setStatus(VYK_ERR_ARGUMENT);
  std::string pw(password);
  return setStatus(openFor(user, &pw, cacheKiB));
}

KVO_API int VykStopOrvo(int options) {
  (void)options;
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  // Stopping when no session is open is not an error; the call reports that there was nothing to
  // do.
  if (!s.open) return setStatus(VYK_NOTHING_TO_DO);
  closeSession(s);
  return setStatus(VYK_OK);
}

KVO_API int VykVersion(char* buffer, int* length) {
  std::string text = std::string("norbrtl64 1.0 (SQLite ") + sqlite3_libversion() + ")";
  return setStatus(copyOut(text, buffer, length));
}

KVO_API int VykSessionInfo(int item, char* buffer, int* value, int bufferSize) {
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  std::string text;
  int number = 0;
  switch (item) {
    case 1:
      text = s.user;
      break;
    case 2:
      number = s.dateCode;
      // Item 2 returns the date code in value and the two separator characters as text.
      text = std::string(s.separators, 2);
      break;
    case 10:
      number = s.charset;
      text = charsetName(s.charset);
      break;
    default:
      return setStatus(VYK_ERR_INFO_ITEM);
  }
  if (value != nullptr) *value = number;
  if (buffer == nullptr) return setStatus(VYK_OK);
  // The in/out length is a local copy, so the caller learns only the status, such as truncation,
  // and never the length that would be needed.
  int length = bufferSize;
  return setStatus(copyOut(text, buffer, &length));
}

KVO_API int VykShellSymbol(const char* symbol, char* buffer, int* length) {
  if (symbol == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  // At most 64 bytes are read, and trailing spaces are trimmed. The match ignores case, so "opn  "
  // returns "OPN".
  std::string word(symbol, strnlen(symbol, 64));
  while (!word.empty() && word.back() == ' ') word.pop_back();
  for (const char* known : kSymbols) {
    if (lowerAscii(word) == lowerAscii(known)) return setStatus(copyOut(known, buffer, length));
  }
  return setStatus(VYK_ERR_NO_SYMBOL);
}

KVO_API int VykBaffitMode(void* a, void* b, void* c, void* d) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  std::lock_guard<std::mutex> guard(sessionLock());
  // The mode, 1 or 3, is returned as the status itself; all four arguments are ignored.
  return setStatus(session().baffitMode);
}

KVO_API int VykCurrentItem(char* store, int* storeLength, VykRecord* record, int* recordNumber, int* part, int* field,
                           int* index, int* mode) {
  std::string name;
  VykRecord handle = nullptr;
  int f = 0;
  int i = 0;
  int m = 0;
  {
    // The values are copied under the session lock, and that lock is released before the record's
    // own lock is taken.
    std::lock_guard<std::mutex> guard(sessionLock());
    Session& s = session();
    if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
    if (s.currentStore.empty()) return setStatus(VYK_ERR_NO_CURRENT);
    name = s.currentStore;
    handle = s.currentRecord;
    f = s.currentField;
    i = s.currentIndex;
    m = s.baffitMode;
  }
  int number = 0;
  int selected = 0;
  // A null or removed handle leaves the record number and the part at 0.
  if (auto rec = recordHandles().get(handle)) {
    std::lock_guard<std::mutex> guard(rec->lock);
    number = static_cast<int>(rec->number);
    selected = rec->selectedPart;
  }
  if (record != nullptr) *record = handle;
  if (recordNumber != nullptr) *recordNumber = number;
  if (part != nullptr) *part = selected;
  if (field != nullptr) *field = f;
  if (index != nullptr) *index = i;
  if (mode != nullptr) *mode = m;
  // The store name is copied only when both the buffer and its length are given.
  if (store == nullptr || storeLength == nullptr) return setStatus(VYK_OK);
  return setStatus(copyOut(name, store, storeLength));
}

// ---- server side -----------------------------------------------------------

KVO_API int VykServerOpenSession(const char* user) {
  if (user == nullptr || user[0] == '\0') return setStatus(VYK_ERR_ARGUMENT);
  // Opens a session for the user without checking a password.
  return setStatus(openFor(user, nullptr, 0));
}

KVO_API int VykServerCloseSession(void) {
  return VykStopOrvo(0);
}

KVO_API int VykServerSetCharset(int charset) {
  // The character set is checked before the lock is taken; an id that charsetName does not know is
  // refused.
  if (charsetName(charset) == nullptr) return setStatus(VYK_ERR_CHARSET);
  std::lock_guard<std::mutex> guard(sessionLock());
  if (!session().open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  session().charset = charset;
  return setStatus(VYK_OK);
}

KVO_API int VykServerSetDateFormat(int code, char first, char second) {
  if (code < 1 || code > 17) return setStatus(VYK_ERR_ARGUMENT);
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  s.dateCode = code;
  s.separators[0] = first;
  s.separators[1] = second;
  return setStatus(VYK_OK);
}

KVO_API int VykServerSetQueryTerms(const char* const* terms, int count) {
  if (count < 0 || (count > 0 && terms == nullptr)) return setStatus(VYK_ERR_ARGUMENT);
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    if (terms[i] == nullptr) return setStatus(VYK_ERR_ARGUMENT);
    // Empty terms are dropped. A null entry rejects the whole list and leaves the session's terms
    // unchanged.
    if (terms[i][0] != '\0') list.emplace_back(terms[i]);
  }
  std::lock_guard<std::mutex> guard(sessionLock());
  if (!session().open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  session().queryTerms = std::move(list);
  return setStatus(VYK_OK);
}

KVO_API int VykServerSetBaffitMode(int mode) {
  if (mode != 1 && mode != 3) return setStatus(VYK_ERR_ARGUMENT);
  std::lock_guard<std::mutex> guard(sessionLock());
  if (!session().open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  session().baffitMode = mode;
  return setStatus(VYK_OK);
}

KVO_API int VykServerSetCurrentItem(const char* store, VykRecord record, int field, int index) {
  if (store == nullptr || !validStoreName(store)) return setStatus(VYK_ERR_STORE_NAME);
  // The handle must exist at the time of this call, but only the raw handle is stored. If it is
  // removed later, VykCurrentItem reports record number 0.
  if (record != nullptr && recordHandles().get(record) == nullptr) return setStatus(VYK_ERR_HANDLE);
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  // The store name is only checked for form; the store is not opened.
  s.currentStore = store;
  s.currentRecord = record;
  s.currentField = field;
  s.currentIndex = index;
  return setStatus(VYK_OK);
}

KVO_API int VykServerTakeMessage(int* kind, char* buffer, int* length) {
  std::lock_guard<std::mutex> guard(sessionLock());
  Session& s = session();
  if (!s.open) return setStatus(VYK_ERR_NOT_LOGGED_IN);
  if (s.messages.empty()) return setStatus(VYK_NOTHING_TO_DO);
  // Messages come out in the order they were queued, oldest first.
  auto message = std::move(s.messages.front());
  s.messages.pop_front();
  if (kind != nullptr) *kind = message.first;
  return setStatus(copyOut(message.second, buffer, length));
}
