// Network shares through the share map of the registry; nothing is mounted.
#include "baselib/shares.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "baselib/registry.h"
#include "baselib_internal/ascii.h"

namespace {

constexpr size_t kPathChars = 1023;
// The code callers know for "invalid parameter": a defined number, not errno.
constexpr int kInvalidParameter = 87;
// Registry key under which each "server/share" value holds the local directory that the share maps
// to.
constexpr const char* kShareKey = "SOFTWARE\\Pellam\\Orvoqel\\Shares\\";

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isUnc(const char* path) {
  return path[0] == '\\' && path[1] == '\\';
}

// \\server\share\rest: the two names and where the rest begins.
struct UncParts {
  std::string server;
  std::string share;
  size_t rest = 0;
  // The share map's value name, also the key of the connection list.
  std::string key() const { return baselib::lowerCopy(server + "/" + share); }
};

// Needs a non-empty server, a separator, then a non-empty share, so "\\srv" and "\\srv\" fail;
// rest is the index just past the share name.
bool splitUnc(const std::string& path, UncParts& parts) {
  if (!isUnc(path.c_str())) return false;
  size_t start = 2;
  size_t end = start;
  while (end < path.size() && !isSeparator(path[end])) ++end;
  parts.server = path.substr(start, end - start);
  if (parts.server.empty() || end >= path.size()) return false;
  start = end + 1;
  end = start;
  while (end < path.size() && !isSeparator(path[end])) ++end;
  parts.share = path.substr(start, end - start);
  parts.rest = end;
  return !parts.share.empty();
}

// The share of a path: cut at its fourth separator.
std::string shareOf(const std::string& path) {
  // For "\\srv\docs\a\b" the separators at 0, 1, 5 and 10 give "\\srv\docs".
  int separators = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (isSeparator(path[i]) && ++separators == 4) return path.substr(0, i);
  return path;
}

// Returns ENOENT when the share has no mapping or an empty one, and EINVAL when it maps to a
// relative path.
int mappedDirectory(const UncParts& parts, std::string& dir) {
  std::string value = std::string(kShareKey) + parts.server + "/" + parts.share;
  char buffer[1024];
  if (!GetRegistryString(KVO_HKEY_LOCAL_MACHINE, value.c_str(), buffer, sizeof buffer) || buffer[0] == '\0')
    return ENOENT;
  // A relative directory would depend on whatever the current directory is.
  if (buffer[0] != '/') return EINVAL;
  dir = buffer;
  return 0;
}

// Returns 0 only for an existing directory that the effective user may read and search; otherwise
// the errno from stat or faccessat, or ENOTDIR.
int checkDirectory(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Process-wide list of connected share keys in lowercase "server/share" form; every access holds
// lock.
struct Connections {
  std::mutex lock;
  std::vector<std::string> keys;
};

Connections& connections() {
  static Connections c;
  return c;
}

bool isConnected(const std::string& key) {
  Connections& c = connections();
  std::lock_guard<std::mutex> hold(c.lock);
  return std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end();
}

// Matches the whole host name or its part before the first dot, ignoring case: with host
// "db1.lan", both "DB1" and "db1.lan" match.
bool isLocalComputer(const std::string& server) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  std::string full = baselib::lowerCopy(host);
  std::string name = baselib::lowerCopy(server);
  return name == full || name == full.substr(0, full.find('.'));
}

}  // namespace

// Returns -1 for a null path, otherwise 0 or an errno value. Only the share part of the path
// counts, and a key is listed at most once, so connecting twice needs only one disconnect.
int ShareConnect(const char* path) {
  if (path == nullptr) return -1;
  if (std::strlen(path) > kPathChars) return ENAMETOOLONG;
  UncParts parts;
  if (!splitUnc(shareOf(path), parts)) return EINVAL;
  std::string dir;
  if (int rc = mappedDirectory(parts, dir)) return rc;
  if (int rc = checkDirectory(dir)) return rc;
  Connections& c = connections();
  std::lock_guard<std::mutex> hold(c.lock);
  std::string key = parts.key();
  if (std::find(c.keys.begin(), c.keys.end(), key) == c.keys.end()) c.keys.push_back(key);
  return 0;
}

int ShareConnectAs(const char* path, const char* user, const char* password) {
  (void)user;
  (void)password;
  return ShareConnect(path);
}

int ShareDisconnect(const char* name, int force) {
  (void)force;
  if (name == nullptr) return EINVAL;
  std::string text = name;
  while (text.size() > 2 && isSeparator(text.back())) text.pop_back();
  UncParts parts;
  // Only a bare share is accepted: "\\srv\docs\" is trimmed to "\\srv\docs", while
  // "\\srv\docs\sub" gives ENOTCONN.
  if (!splitUnc(text, parts) || parts.rest != text.size()) return ENOTCONN;
  Connections& c = connections();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = std::find(c.keys.begin(), c.keys.end(), parts.key());
  if (it == c.keys.end()) return ENOTCONN;
  c.keys.erase(it);
  return 0;
}

// Returns 1 for paths that need no connection, such as a non-UNC path or one naming this computer,
// and returns 0 with the error set to kInvalidParameter for a null path.
int IsShareConnected(const char* path, int* error) {
  int ignored = 0;
  int& err = error != nullptr ? *error : ignored;
  err = 0;
  if (path == nullptr) {
    err = kInvalidParameter;
    return 0;
  }
  if (!isUnc(path)) return 1;
  std::string text = path;
  size_t end = 2;
  while (end < text.size() && !isSeparator(text[end])) ++end;
  if (isLocalComputer(text.substr(2, end - 2))) return 1;
  // Whole components: \\srv\docs2 is not inside \\srv\docs.
  UncParts parts;
  return splitUnc(text, parts) && isConnected(parts.key()) ? 1 : 0;
}

// Non-UNC paths are copied unchanged; for a share mapped to "/data/docs", "\\srv\docs\a\b.txt"
// becomes "/data/docs/a/b.txt". Returns ERANGE when the result and its NUL do not fit in size
// bytes.
int KvoShareLocalPath(const char* path, char* out, int size) {
  if (path == nullptr || out == nullptr || size <= 0) return EINVAL;
  out[0] = '\0';
  std::string local;
  if (!isUnc(path)) {
    local = path;
  } else {
    UncParts parts;
    if (!splitUnc(path, parts)) return EINVAL;
    if (int rc = mappedDirectory(parts, local)) return rc;
    std::string rest = std::string(path).substr(parts.rest);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // Drops a trailing slash of the directory so that the leading slash of the rest does not
    // double it.
    if (!rest.empty() && local.size() > 1 && local.back() == '/') local.pop_back();
    local += rest;
  }
  if (local.size() >= static_cast<size_t>(size)) return ERANGE;
  std::memcpy(out, local.c_str(), local.size() + 1);
  return 0;
}
