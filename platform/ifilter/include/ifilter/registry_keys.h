// One reading of the registry store's classes root, with what walking
// filter registrations needs: whether a key exists, a key's default value
// and its sub-keys. A key exists when it or a key below it has a section.
#ifndef IFILTER_REGISTRY_KEYS_H
#define IFILTER_REGISTRY_KEYS_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "baselib/export.h"

namespace ifilter {

class ORVOQEL_EXPORT RegistryKeys {
public:
  // Key names longer than this cannot be opened.
  static constexpr size_t kMaxKeyName = 255;

  // Reads the registry file in use; a missing file reads as empty.
  RegistryKeys();
  ~RegistryKeys();
  RegistryKeys(const RegistryKeys&) = delete;
  RegistryKeys& operator=(const RegistryKeys&) = delete;

  // path: backslash-separated, below the classes root; compared without case.
  bool Open(std::string_view path) const;
  // 0 with the text; ENOENT for a missing key or value, EINVAL for a value
  // that is not text, ERANGE for one longer than maxChars.
  int DefaultValue(std::string_view path, size_t maxChars, std::string* value) const;
  // Names of the direct sub-keys, sorted without regard to case.
  std::vector<std::string> SubKeys(std::string_view path) const;

private:
  struct Key;
  std::vector<Key> keys_;
};

}  // namespace ifilter

#endif
