#include "store_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "baselib/serverconfig.h"

namespace norbrtl {

namespace {

bool nameChars(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool validStoreName(std::string_view name) {
  return nameChars(name);
}
bool validFieldName(std::string_view name) {
  return nameChars(name);
}

char foldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = foldAscii(c);
  return out;
}

bool storeDirectory(std::string& dir, std::string& error) {
  std::string area;
  const char* setting = std::getenv("NORBRTL_DATA_AREA");
  if (setting != nullptr && setting[0] != '\0') {
    area = setting;
  } else {
    char path[4096];
    char why[512];
    // Any non-zero check makes the lookup confirm the directory and hand it back.
    if (GetOrvoDataArea(path, sizeof path, 1, why, sizeof why) != 0) {
      // The lookup's own words, and the setting that a user of this runtime makes.
      error = std::string(why) + " (set NORBRTL_DATA_AREA to its directory)";
      return false;
    }
    area = path;
  }
  while (area.size() > 1 && area.back() == '/') area.pop_back();
  dir = area + "/norbrtl";
  if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
    error = "Cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  return true;
}

std::string storeFilePath(const std::string& dir, std::string_view store) {
  // Names compare without case, so the file name is the folded name.
  return dir + "/" + lowerAscii(store) + ".store";
}

std::string accountsFilePath(const std::string& dir) {
  return dir + "/accounts.db";
}
std::string settingsFilePath(const std::string& dir) {
  return dir + "/norbrtl.conf";
}

}  // namespace norbrtl
