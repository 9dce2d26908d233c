// Reading and writing registry values by path.
#include "baselib/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "baselib_internal/ascii.h"
#include "config_lines.h"
#include "registry_store.h"

namespace {

// Working buffer of the path lookups; a longer path is refused.
constexpr size_t kPathBuffer = 1024;

// Splits "sub\key\name" at the last backslash; false for a path that has none
// or does not fit the working buffer.
bool splitPath(const char* path, std::string_view& subKey, std::string_view& name) {
  if (path == nullptr) return false;
  std::string_view p(path, strnlen(path, kPathBuffer));
  if (p.size() >= kPathBuffer) return false;
  size_t slash = p.rfind('\\');
  if (slash == std::string_view::npos) return false;
  subKey = p.substr(0, slash);
  name = p.substr(slash + 1);
  return true;
}

}  // namespace

int GetRegistryInt(KvoRootKey root, const char* path, int* out) {
  std::string_view subKey, name;
  if (out == nullptr || !splitPath(path, subKey, name)) return 0;
  baselib::registry::StoredValue value;
  if (baselib::registry::lookup(root, subKey, name, value) != baselib::registry::Lookup::Found) return 0;
  if (value.type != baselib::registry::StoredValue::Dword) return 0;
  *out = static_cast<int>(value.number);
  return 1;
}

int GetRegistryString(KvoRootKey root, const char* path, char* buffer, int size) {
  std::string_view subKey, name;
  if (!splitPath(path, subKey, name)) return 0;
  baselib::registry::StoredValue value;
  baselib::registry::Lookup found = baselib::registry::lookup(root, subKey, name, value);
  // A missing key leaves the buffer alone; once the key is open it is cleared.
  if (found == baselib::registry::Lookup::NoKey) return 0;
  if (buffer == nullptr || size <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (found != baselib::registry::Lookup::Found || value.type != baselib::registry::StoredValue::Text) return 0;
  // The stored text includes its NUL; a buffer too small fails the read.
  if (value.text.size() + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, value.text.c_str(), value.text.size() + 1);
  return 1;
}

int KvoRegistrySetString(KvoRootKey root, const char* key, const char* name, const char* value) {
  if (value == nullptr) return EINVAL;
  std::string_view text(value);
  // The file trims values and reads "dword:" as a number: such texts would
  // come back changed.
  if (baselib::configlines::trim(text) != text) return EINVAL;
  if (baselib::startsWithNoCase(text, "dword:")) return EINVAL;
  return baselib::registry::setValue(root, key, name, std::string(text));
}

int KvoRegistrySetInt(KvoRootKey root, const char* key, const char* name, uint32_t value) {
  return baselib::registry::setValue(root, key, name, "dword:" + std::to_string(value));
}

int KvoRegistryDeleteValue(KvoRootKey root, const char* key, const char* name) {
  return baselib::registry::deleteValue(root, key, name);
}

int KvoRegistryDeleteKey(KvoRootKey root, const char* key) {
  return baselib::registry::deleteKey(root, key);
}

char* KvoRegistryGetFilePath(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  std::string path = baselib::registry::filePath();
  if (path.size() + 1 > static_cast<size_t>(size)) return nullptr;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}
