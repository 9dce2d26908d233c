// The registry store: one file in the configuration format whose sections are
// full key paths and whose entries are values ("Name=text", "Name=dword:N",
// "@" for the default value).
#ifndef BASELIB_SRC_REGISTRY_STORE_H
#define BASELIB_SRC_REGISTRY_STORE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "baselib/registry.h"

namespace baselib::registry {

// The registry file in use: ORVOQEL_REGISTRY, else the first existing of
// <installation root>/conf/registry.conf and /etc/orvoqel/registry.conf;
// when neither exists, the installation's file (where a new one is made).
std::string filePath();

// The section that holds a key: the root's name, then "\" and the sub-key
// unless that is empty. False for an unknown root.
bool keySection(KvoRootKey root, std::string_view subKey, std::string& section);

struct StoredValue {
  enum Type { Text, Dword, Malformed } type = Malformed;
  std::string text;
  uint32_t number = 0;
};

enum class Lookup { NoKey, NoValue, Found };
// Finds a value (an empty name means the default value "@").
Lookup lookup(KvoRootKey root, std::string_view subKey, std::string_view name, StoredValue& value);

// Changes of the file under its lock; 0 or an errno value.
int setValue(KvoRootKey root, const char* subKey, const char* name, const std::string& stored);
int deleteValue(KvoRootKey root, const char* subKey, const char* name);
int deleteKey(KvoRootKey root, const char* subKey);

}  // namespace baselib::registry

#endif
