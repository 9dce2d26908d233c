// The exported routines of the server configuration store.
#include "baselib/serverconfig.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "baselib_internal/ascii.h"
#include "norbconf_store.h"

using baselib::norbconf::State;
using baselib::norbconf::state;

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// Any level other than the two named ones prints as Non-privileged.
const char* levelName(int level) {
  switch (level) {
    case NORBCONF_PRIVILEGED:
      return "Privileged";
    case NORBCONF_GROUP:
      return "Group";
    default:
      return "Non-privileged";
  }
}

}  // namespace

int NorbConfCreate(void) {
  State& s = state();
  Hold hold(s.lock);
  // With exitOnFailure set, a failed load ends the process, so the return is reached only with a
  // store.
  baselib::norbconf::ensureLoaded(s, true);
  return 0;
}

int NorbConfExists(void) {
  State& s = state();
  Hold hold(s.lock);
  // Reports whether a store could be loaded; a failure here does not exit.
  return baselib::norbconf::ensureLoaded(s, false) ? 1 : 0;
}

const char* NorbConfQuery(const char* name, int mask) {
  return baselib::norbconf::query(name, mask, true);
}

int NorbConfUpdate(const char* name, const char* value) {
  State& s = state();
  Hold hold(s.lock);
  baselib::norbconf::ensureLoaded(s, true);
  if (name == nullptr || *name == '\0') return 0;
  bool mirror = !baselib::norbconf::environmentLocked();
  if (value != nullptr && *value != '\0') {
    s.store->set(NORBCONF_NONPRIVILEGED, name, value);
    while (baselib::isWhiteSpace(static_cast<unsigned char>(*value))) ++value;
    if (mirror) setenv(name, value, 1);
  } else if (s.store->remove(NORBCONF_NONPRIVILEGED, name) && mirror) {
    unsetenv(name);
  }
  return 0;
}

void NorbConfPrint(void) {
  State& s = state();
  Hold hold(s.lock);
  baselib::norbconf::ensureLoaded(s, true);
  for (const auto& table : s.store->tables) {
    std::printf("Table level : %s\n", levelName(table.level));
    for (const auto& e : table.entries) {
      const char* value = e->value.c_str();
      // Non-privileged entries print a set environment variable in place of the stored value;
      // privileged ones always print the file's value.
      if (table.level != NORBCONF_PRIVILEGED)
        if (const char* env = std::getenv(e->name.c_str())) value = env;
      std::printf("\t%s\t%s\n", e->name.c_str(), value);
    }
  }
  std::fflush(stdout);
}

void NorbConfStart(void) {
  State& s = state();
  Hold hold(s.lock);
  baselib::norbconf::ensureLoaded(s, true);
  // Restarts the walk that NorbConfNext continues; the cursor lives in the store, so there is one
  // walk per process.
  s.store->cursorTable = 0;
  s.store->cursorEntry = 0;
}

const char* NorbConfNext(int* levelOut, const char** valueOut) {
  State& s = state();
  Hold hold(s.lock);
  if (s.store) {
    auto& st = *s.store;
    while (st.cursorTable < st.tables.size()) {
      const auto& table = st.tables[st.cursorTable];
      if (st.cursorEntry < table.entries.size()) {
        const auto& e = table.entries[st.cursorEntry++];
        if (levelOut != nullptr) *levelOut = table.level;
        if (valueOut != nullptr) *valueOut = e->value.c_str();
        return e->name.c_str();
      }
      ++st.cursorTable;
      st.cursorEntry = 0;
    }
  }
  // Once past the end, or with no store, the outputs are cleared; further calls return null until
  // NorbConfStart.
  if (levelOut != nullptr) *levelOut = 0;
  if (valueOut != nullptr) *valueOut = nullptr;
  return nullptr;
}

void NorbConfRemove(void) {
  State& s = state();
  Hold hold(s.lock);
  // Later calls through ensureLoaded rebuild the store from the files.
  s.store.reset();
}

void NorbConfSetPath(const char* path) {
  State& s = state();
  Hold hold(s.lock);
  s.store.reset();
  // An empty path restores the default search for the next load.
  if (path == nullptr || *path == '\0') {
    s.keptPath.clear();
    s.pathGiven = false;
    return;
  }
  s.keptPath = path;
  s.pathGiven = true;
  // Reloads at once; unlike a first load it leaves NORB_BLOCK_SIZE as found.
  s.store = std::make_unique<baselib::norbconf::Store>();
  baselib::norbconf::LoadFailure failure;
  if (!baselib::norbconf::load(*s.store, true, failure)) baselib::norbconf::exitOnLoadFailure(failure);
  baselib::norbconf::exportToEnvironment(*s.store);
}
