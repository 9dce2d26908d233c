// Reading configuration files and looking their sections and entries up.
#include "baselib/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baselib/strings.h"
#include "baselib_internal/ascii.h"
#include "config_lines.h"
#include "config_tree.h"

namespace baselib::configtree {

// Returns a NUL-terminated malloc copy that the caller releases with free. The memcpy is skipped
// for an empty view, whose data pointer may be null.
char* copyText(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Returns a zeroed entry, so next is null, that owns copies of key and value. If either copy
// fails, everything allocated here is released and null is returned, so a caller never holds a
// half-built entry.
ConfigEntry* newEntry(std::string_view key, std::string_view value) {
  auto* entry = static_cast<ConfigEntry*>(std::calloc(1, sizeof(ConfigEntry)));
  if (entry == nullptr) return nullptr;
  entry->key = copyText(key);
  entry->value = copyText(value);
  if (entry->key == nullptr || entry->value == nullptr) {
    std::free(entry->key);
    std::free(entry->value);
    std::free(entry);
    return nullptr;
  }
  return entry;
}

ConfigSection* newSection(std::string_view name) {
  auto* section = static_cast<ConfigSection*>(std::calloc(1, sizeof(ConfigSection)));
  if (section == nullptr) return nullptr;
  section->name = copyText(name);
  if (section->name == nullptr) {
    std::free(section);
    return nullptr;
  }
  return section;
}

// Frees every entry of the section, then the section itself; null is ignored. section->next is
// neither followed nor changed, so the caller walks the chain.
void freeSection(ConfigSection* section) {
  if (section == nullptr) return;
  for (ConfigEntry* entry = section->first; entry != nullptr;) {
    ConfigEntry* next = entry->next;
    std::free(entry->key);
    std::free(entry->value);
    std::free(entry);
    entry = next;
  }
  std::free(section->name);
  std::free(section);
}

}  // namespace baselib::configtree

using namespace baselib::configtree;
using baselib::configlines::Line;

namespace {

// Appends the lines of an open file to a configuration whose unnamed section
// already exists.
void readSections(std::FILE* file, Config* config) {
  // current starts at the unnamed section, so entries above the first header land there. Lines
  // classified as neither header nor entry are skipped.
  ConfigSection* current = config->first;
  ConfigEntry* lastEntry = nullptr;
  std::string piece;
  while (baselib::configlines::readPiece(file, piece, baselib::configlines::kLineBytes + 1)) {
    Line line = baselib::configlines::classify(piece);
    if (line.kind == Line::Header) {
      ConfigSection* section = newSection(line.name);
      // If a header cannot be allocated it is dropped, and the entries below it go to the previous
      // section.
      if (section == nullptr) continue;
      current->next = section;
      current = section;
      // Resetting lastEntry starts the new section's own list. Entries are appended in file order,
      // so with a repeated key both are kept and Config_GetEntry finds the earlier one.
      lastEntry = nullptr;
    } else if (line.kind == Line::Entry) {
      ConfigEntry* entry = newEntry(line.name, line.value);
      if (entry == nullptr) continue;
      if (lastEntry == nullptr) current->first = entry;
      else lastEntry->next = entry;
      lastEntry = entry;
    }
  }
}

}  // namespace

Config* Config_Open(const char* path) {
  if (path == nullptr) return nullptr;
  // The "e" mode flag of the C library opens the file close-on-exec.
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return nullptr;
  struct stat st;
  // Opening a directory for reading can succeed, so fstat rejects it. A failed fstat is also
  // reported as EISDIR.
  if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  auto* config = static_cast<Config*>(std::calloc(1, sizeof(Config)));
  if (config != nullptr) {
    config->path = copyText(path);
    config->first = newSection("");
    // Config_Close can take this partly built config because calloc left the unset pointers null.
    if (config->path == nullptr || config->first == nullptr) {
      Config_Close(config);
      config = nullptr;
    } else {
      readSections(file, config);
    }
  }
  // A read error in mid-file still returns the config with whatever sections were read.
  std::fclose(file);
  return config;
}

void Config_Close(Config* config) {
  if (config == nullptr) return;
  for (ConfigSection* section = config->first; section != nullptr;) {
    ConfigSection* next = section->next;
    freeSection(section);
    section = next;
  }
  std::free(config->path);
  std::free(config);
}

// A null or empty name selects the unnamed first section, and the named search skips that section.
// Matching ignores case, and the first match wins when names repeat.
ConfigSection* Config_GetSection(Config* config, const char* name) {
  if (config == nullptr) return nullptr;
  if (name == nullptr || *name == '\0') return config->first;
  if (config->first == nullptr) return nullptr;
  for (ConfigSection* section = config->first->next; section != nullptr; section = section->next) {
    if (baselib::equalsNoCase(section->name, name)) return section;
  }
  return nullptr;
}

ConfigEntry* Config_GetEntry(ConfigSection* section, const char* key) {
  if (section == nullptr || key == nullptr) return nullptr;
  for (ConfigEntry* entry = section->first; entry != nullptr; entry = entry->next) {
    if (baselib::equalsNoCase(entry->key, key)) return entry;
  }
  return nullptr;
}

// An existing key, matched in any case, keeps its spelling and position and only gets a new value.
// A new key is pushed to the front, ahead of entries read from the file. A null value is stored as
// "". Returns -1 on null arguments or allocation failure.
int Config_SetEntry(ConfigSection* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr) return -1;
  if (value == nullptr) value = "";
  if (ConfigEntry* entry = Config_GetEntry(section, key)) {
    char* copy = copyText(value);
    if (copy == nullptr) return -1;
    std::free(entry->value);
    entry->value = copy;
    return 0;
  }
  ConfigEntry* entry = newEntry(key, value);
  if (entry == nullptr) return -1;
  entry->next = section->first;
  section->first = entry;
  return 0;
}

// Each token that KvoNextToken yields into the 2048-byte buffer is trimmed, and only non-empty
// ones reach the callback. Returns 0 whenever the arguments are present.
int Config_TokenizeValue(ConfigEntry* entry, char sep, ConfigTokenCallback callback, void* user) {
  if (entry == nullptr || callback == nullptr) return -1;
  const char* value = entry->value != nullptr ? entry->value : "";
  char token[2048];
  int pos = 0;
  while (KvoNextToken(value, sep, token, sizeof token, &pos) == 1) {
    TrimString(token);
    if (token[0] != '\0') callback(user, token);
  }
  return 0;
}
