// Tables of the server configuration store and the expansion of references.
#include <algorithm>
#include <cstdlib>

#include "norbconf_store.h"

namespace baselib::norbconf {

namespace {

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Returns the first entry with exactly this name, or null; entries are held by unique_ptr, so the
// pointer stays valid while the entry list grows.
Entry* Table::find(const std::string& name) const {
  for (const auto& e : entries)
    if (e->name == name) return e.get();
  return nullptr;
}

Table* Store::table(int level) {
  for (Table& t : tables)
    if (t.level == level) return &t;
  return nullptr;
}

// Tables stay sorted by ascending level: a new one goes before the first higher level, so levels 1
// and 4 plus a new 2 give 1, 2, 4.
Table& Store::tableFor(int level) {
  if (Table* t = table(level)) return *t;
  auto at = std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return t.level > level; });
  Table fresh;
  fresh.level = level;
  // Keep an iteration on the table it was in.
  if (static_cast<size_t>(at - tables.begin()) <= cursorTable) ++cursorTable;
  return *tables.insert(at, std::move(fresh));
}

// Searches from the highest level down and skips tables whose level shares no bit with mask; with
// levels 1, 2, 4 and mask 7, a name set at level 4 wins over level 1.
const Entry* Store::findHighest(const std::string& name, int mask) const {
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    if ((t->level & mask) == 0) continue;
    if (const Entry* e = t->find(name)) return e;
  }
  return nullptr;
}

// A value that expands to nothing removes the name at that level, e.g. "X=$UNSET" where UNSET is
// defined nowhere.
void Store::set(int level, const std::string& name, const std::string& value) {
  std::string expanded = expand(value);
  if (expanded.empty()) {
    remove(level, name);
    return;
  }
  setRaw(level, name, expanded);
}

// No expansion here; an existing name keeps its place and takes the new value, while a new name is
// appended.
void Store::setRaw(int level, const std::string& name, const std::string& value) {
  Table& t = tableFor(level);
  if (Entry* e = t.find(name)) {
    e->value = value;
    return;
  }
  t.entries.push_back(std::make_unique<Entry>(Entry{name, value}));
}

bool Store::remove(int level, const std::string& name) {
  Table* t = table(level);
  if (t == nullptr) return false;
  auto it = std::find_if(t->entries.begin(), t->entries.end(),
                         [&](const std::unique_ptr<Entry>& e) { return e->name == name; });
  if (it == t->entries.end()) return false;
  size_t index = static_cast<size_t>(it - t->entries.begin());
  t->entries.erase(it);
  // Keep an iteration in this table on the entry that followed.
  size_t tableIndex = static_cast<size_t>(t - tables.data());
  if (cursorTable == tableIndex && cursorEntry > index) --cursorEntry;
  return true;
}

// Replaces $name and ${name} with the store's value, else the environment's, else nothing: with B
// set to "x", "a${B}c" gives "axc".
std::string Store::expand(const std::string& raw) const {
  const std::string value = raw.substr(0, kValueChars);
  std::string out;
  size_t i = 0;
  while (i < value.size() && out.size() < kValueChars) {
    size_t dollar = value.find('$', i);
    if (dollar == std::string::npos) {
      out.append(value, i, std::string::npos);
      break;
    }
    out.append(value, i, dollar - i);
    size_t start = dollar + 1;
    bool braced = start < value.size() && value[start] == '{';
    if (braced) ++start;
    size_t end = start;
    while (end < value.size() && isNameChar(value[end])) ++end;
    bool closed = !braced || (end < value.size() && value[end] == '}');
    // With "$ 5" only the "$" is copied; with an unclosed "${AB" the whole run "${AB" is copied
    // unchanged.
    if (end == start || !closed) {
      // Not a reference: the text stays and the search goes on after the run.
      size_t resume = std::max(end, dollar + 1);
      out.append(value, dollar, resume - dollar);
      i = resume;
      continue;
    }
    std::string name = value.substr(start, end - start);
    if (const Entry* e = findHighest(name, 7)) {
      out += e->value;
    } else if (const char* env = std::getenv(name.c_str())) {
      out += env;
    }
    i = braced ? end + 1 : end;
  }
  // One expansion can pass kValueChars before the loop checks again, so the result is cut here.
  if (out.size() > kValueChars) out.resize(kValueChars);
  return out;
}

}  // namespace baselib::norbconf
