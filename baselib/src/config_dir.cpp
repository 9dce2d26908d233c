// Config_DirOpen: merging the "*.conf" files of a configured directory.
#include <string>

#include "baselib/config.h"
#include "baselib_internal/ascii.h"
#include "baselib_internal/conf_files.h"
#include "baselib_internal/current_directory.h"
#include "config_tree.h"

namespace {

// The configured directory: an absolute value as it stands, any other value
// below the directory of the configuration file.
std::string resolveDirectory(const Config* config, const char* value) {
  // For example, path "etc/app.conf" with current directory "/home" and value "conf.d" gives
  // "/home/etc/conf.d". The result is empty when the current directory is unknown.
  if (value[0] == '/') return value;
  std::string base = config->path != nullptr ? config->path : "";
  if (base.empty() || base[0] != '/') {
    std::string cwd = baselib::currentDirectory();
    if (cwd.empty()) return std::string();
    base = cwd + (cwd.ends_with('/') ? "" : "/") + base;
  }
  // base always contains a slash here, because it is absolute or was prefixed with the current
  // directory.
  base.erase(base.rfind('/'));
  return base + "/" + value;
}

// Skips the unnamed first section, which must exist.
ConfigSection* findNamedSection(Config* config, const char* name) {
  for (ConfigSection* s = config->first->next; s != nullptr; s = s->next) {
    if (baselib::equalsNoCase(s->name, name)) return s;
  }
  return nullptr;
}

void mergeEntries(ConfigSection* target, const ConfigSection* source) {
  for (const ConfigEntry* e = source->first; e != nullptr; e = e->next) {
    Config_SetEntry(target, e->key, e->value);
  }
}

// Moves the sections of other into config; other keeps what it still owns.
void mergeConfig(Config* config, Config* other) {
  // Later files override earlier values through Config_SetEntry. Sections already in config get
  // their entries merged and stay in other. Any other section is unlinked from other and appended
  // at config's tail, so Config_Close(other) does not free it. keep advances only past sections
  // that stay.
  mergeEntries(config->first, other->first);
  ConfigSection* tail = config->first;
  while (tail->next != nullptr) tail = tail->next;
  ConfigSection* keep = other->first;
  while (ConfigSection* s = keep->next) {
    if (ConfigSection* target = findNamedSection(config, s->name)) {
      mergeEntries(target, s);
      keep = s;
      continue;
    }
    keep->next = s->next;
    s->next = nullptr;
    tail->next = s;
    tail = s;
  }
}

}  // namespace

// Returns -1 when the section or the entry is missing. The key defaults to "ConfigDir".
int Config_DirOpen(Config* config, const char* sectionName, const char* entryKey) {
  if (config == nullptr || config->first == nullptr) return -1;
  ConfigSection* section = Config_GetSection(config, sectionName);
  if (section == nullptr) return -1;
  if (entryKey == nullptr || *entryKey == '\0') entryKey = "ConfigDir";
  ConfigEntry* entry = Config_GetEntry(section, entryKey);
  if (entry == nullptr) return -1;

  std::string dir = resolveDirectory(config, entry->value != nullptr ? entry->value : "");
  // A directory that cannot be resolved still counts as success, with nothing merged.
  if (dir.empty()) return 0;
  for (const std::string& name : baselib::listConfFiles(dir)) {
    Config* other = Config_Open((dir + "/" + name).c_str());
    // Files that cannot be opened are skipped without an error.
    if (other == nullptr) continue;
    mergeConfig(config, other);
    Config_Close(other);
  }
  return 0;
}
