// The classes root of the registry store, read once.
#include "ifilter/registry_keys.h"

#include <errno.h>
#include <strings.h>

#include <algorithm>

#include "baselib/config.h"
#include "baselib/registry.h"

namespace ifilter {
namespace {

// Sections whose names lack this prefix, compared without case, are ignored.
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT\\";

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, so strncasecmp reads exactly a.size() bytes and never relies on
  // a terminator that string_views need not have.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  // Names equal without case are ordered by their bytes, so "abc" and "ABC" still get a fixed
  // order.
  return c != 0 ? c < 0 : a < b;
}

// Every name between backslashes is at most kMaxKeyName characters.
bool NamesFit(std::string_view path) {
  size_t start = 0;
  // The loop runs while start is at most the size, so the name after the last backslash is checked
  // too. For example, "CLSID\" followed by 300 characters fails.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > RegistryKeys::kMaxKeyName) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

struct RegistryKeys::Key {
  std::string path;  // below the classes root
  bool hasDefault = false;
  std::string defaultValue;
};

RegistryKeys::RegistryKeys() {
  char file[4096];
  if (KvoRegistryGetFilePath(file, sizeof file) == nullptr) return;
  Config* config = Config_Open(file);
  if (config == nullptr) return;
  for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
    std::string_view name = section->name != nullptr ? section->name : "";
    // The name must be longer than the prefix, so the bare root section is skipped.
    if (name.size() <= kRoot.size() || !EqualNoCase(name.substr(0, kRoot.size()), kRoot)) continue;
    // A key is kept even when it has no "@" entry, so it still counts for Open and SubKeys.
    Key key;
    key.path = name.substr(kRoot.size());
    if (ConfigEntry* entry = Config_GetEntry(section, "@")) {
      key.hasDefault = true;
      // A default entry with a null value reads as empty text.
      key.defaultValue = entry->value != nullptr ? entry->value : "";
    }
    keys_.push_back(std::move(key));
  }
  Config_Close(config);
}

RegistryKeys::~RegistryKeys() = default;

bool RegistryKeys::Open(std::string_view path) const {
  if (path.empty() || !NamesFit(path)) return false;
  for (const Key& key : keys_) {
    std::string_view p = key.path;
    if (EqualNoCase(p, path)) return true;
    // Also true when a stored key lies below path. The backslash check stops "CLSIDX" from
    // counting as being below "CLSID".
    if (p.size() > path.size() && p[path.size()] == '\\' && EqualNoCase(p.substr(0, path.size()), path)) return true;
  }
  return false;
}

int RegistryKeys::DefaultValue(std::string_view path, size_t maxChars, std::string* value) const {
  if (!NamesFit(path)) return ENOENT;
  // The first section of that name holds the value, as the configuration reader finds it.
  for (const Key& key : keys_) {
    if (!EqualNoCase(key.path, path)) continue;
    // The first section of that name decides, even if a later one of the same name has a default.
    if (!key.hasDefault) return ENOENT;
    std::string_view text = key.defaultValue;
    // Values written as "dword:" are numbers, not text.
    if (text.size() >= 6 && EqualNoCase(text.substr(0, 6), "dword:")) return EINVAL;
    // maxChars is compared with the length in bytes of the UTF-8 text.
    if (text.size() > maxChars) return ERANGE;
    if (value != nullptr) value->assign(text);
    return 0;
  }
  return ENOENT;
}

std::vector<std::string> RegistryKeys::SubKeys(std::string_view path) const {
  std::vector<std::string> names;
  for (const Key& key : keys_) {
    std::string_view p = key.path;
    // Keeps only keys with at least one character after path and its separating backslash.
    if (p.size() <= path.size() + 1 || p[path.size()] != '\\' || !EqualNoCase(p.substr(0, path.size()), path)) continue;
    std::string_view rest = p.substr(path.size() + 1);
    std::string name(rest.substr(0, rest.find('\\')));
    if (name.empty()) continue;
    // Duplicates that differ only in case are dropped, keeping the first spelling met: keys
    // "A\b\c" and "A\B" give the single name "b".
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualNoCase(n, name); });
    if (!seen) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), LessNoCase);
  return names;
}

}  // namespace ifilter
