// The process-wide store of the server configuration shared by the loader,
// the parser and the exported NorbConf routines.
#ifndef BASELIB_SRC_NORBCONF_STORE_H
#define BASELIB_SRC_NORBCONF_STORE_H

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace baselib::norbconf {

// Values and expansions stop at this many characters.
constexpr size_t kValueChars = 1023;

struct Entry {
  std::string name;
  std::string value;
};

struct Table {
  int level = 0;
  // Entries stay where they are so that handed-out value pointers live
  // until the entry changes.
  std::vector<std::unique_ptr<Entry>> entries;
  Entry* find(const std::string& name) const;
};

struct Store {
  std::vector<Table> tables;  // ascending level, at most one per level
  size_t cursorTable = 0;
  size_t cursorEntry = 0;

  Table* table(int level);
  Table& tableFor(int level);  // created when missing
  // The value of name in the highest-level table whose level is in mask.
  const Entry* findHighest(const std::string& name, int mask) const;
  // Sets or removes an entry by the expansion of value.
  void set(int level, const std::string& name, const std::string& value);
  // Sets an entry with its value as given (no expansion).
  void setRaw(int level, const std::string& name, const std::string& value);
  bool remove(int level, const std::string& name);
  // References "$NAME" and "${NAME}" replaced by the tables' or the environment's values.
  std::string expand(const std::string& value) const;
};

// Reads one configuration file into the store, starting at the
// non-privileged level.
void parseFile(Store& store, std::FILE* file);

// The process state: the store (absent until loaded) and the path kept by
// NorbConfSetPath. All access holds the lock.
struct State {
  std::recursive_mutex lock;
  std::unique_ptr<Store> store;
  bool pathGiven = false;
  std::string keptPath;
};
State& state();

// Why a load failed: the message and the errno of the last file error.
struct LoadFailure {
  std::string message;
  int error = 0;
};

// Fills a new store as the loader does (export and block size excluded);
// false when a file it insists on cannot be opened.
bool load(Store& store, bool pathGiven, LoadFailure& failure);
// Puts every entry into the environment where it is not set yet.
void exportToEnvironment(const Store& store);
// Normalises NORB_BLOCK_SIZE to 2048 or 4096.
void normaliseBlockSize(Store& store);
// Whether __NORBCONF_NOENV keeps the store out of the environment.
bool environmentLocked();

// Prints the failure to standard error and ends the process with code 91.
[[noreturn]] void exitOnLoadFailure(const LoadFailure& failure);
// Ensures a loaded store (under the held lock). With exitOnFailure a failed
// load ends the process with code 91; else false is returned for it.
bool ensureLoaded(State& s, bool exitOnFailure);
// NorbConfQuery's lookup; loads as ensureLoaded does.
const char* query(const char* name, int mask, bool exitOnFailure);

}  // namespace baselib::norbconf

#endif
