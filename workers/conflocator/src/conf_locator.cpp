/*
 * Each call works the answer out again: three lookups run in turn and the first to succeed wins,
 * and the directory derived from the program path is the fallback that cannot fail. A lookup that
 * fails may already have written dir, but the next lookup or the fallback replaces it. store then
 * copies the whole result into the caller's buffer or refuses it. Both public functions share
 * confDir, so they always agree on the directory.
 */
#include "conflocator/conf_locator.h"

#include <string.h>

#include <string>

#include "baselib/files.h"
#include "baselib/registry.h"
#include "baselib/serverconfig.h"

namespace conflocator {

namespace {

constexpr int kPathSize = 1024;

bool isDirectory(const std::string& path) {
  KvoFileStat st;
  return KvoStatFile(&st, path.c_str()) == 0 && (st.mode & KVO_FILE_DIRECTORY) != 0;
}

bool fromDataArea(std::string& dir) {
  char area[kPathSize];
  if (GetOrvoDataArea(area, sizeof area, DATA_AREA_CONF_QEL, nullptr, 0) != 0 || area[0] == '\0') return false;
  dir = std::string(area) + "/conf/qel";
  return isDirectory(dir);
}

bool fromServerConfig(std::string& dir) {
  if (NorbConfExists() == 0) return false;
  const char* value = NorbConfQuery("QEL_CONFIG_DIR", NORBCONF_ALL);
  if (value == nullptr || value[0] == '\0' || !isDirectory(value)) return false;
  dir = value;
  return true;
}

// Unlike the other two lookups, this one checks only that the home path exists, not that its conf
// directory does. A zero return or an empty value counts as no entry.
bool fromRegistry(std::string& dir) {
  char home[kPathSize];
  if (GetRegistryString(KVO_HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellam\\Orvoqel\\ORVOQEL_HOME", home, sizeof home) == 0 ||
      home[0] == '\0')
    return false;
  KvoFileStat st;
  if (KvoStatFile(&st, home) != 0) return false;
  dir = std::string(home) + "/conf";
  return true;
}

// The "conf" directory beside the program's directory. Either separator
// counts in the program path; the result keeps the one found.
std::string besideProgram(const char* programPath) {
  // Trace: "/opt/orvoqel/bin/textrunner" gives programDir "/opt/orvoqel/bin" and then
  // "/opt/orvoqel/conf". "bin/htmlrunner" gives "bin", which has no further separator, so the
  // result is plain "conf". "htmlrunner" has no separator and becomes "../conf". A backslash is
  // looked for only when there is no slash.
  std::string path = programPath != nullptr ? programPath : "";
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  std::string programDir = cut == std::string::npos ? "." : path.substr(0, cut);
  if (programDir == ".") return "../conf";
  // A program in the root directory keeps the root.
  if (programDir.empty()) return "/";
  size_t sep = programDir.rfind('/');
  if (sep == std::string::npos) sep = programDir.rfind('\\');
  if (sep != std::string::npos) return programDir.substr(0, sep + 1) + "conf";
  return "conf";
}

std::string confDir(const char* programPath) {
  std::string dir;
  if (fromDataArea(dir) || fromServerConfig(dir) || fromRegistry(dir)) return dir;
  return besideProgram(programPath);
}

bool store(const std::string& text, char* buffer, int size) {
  // A null buffer or a size below 1 fails without anything being written.
  if (buffer == nullptr || size < 1) return false;
  // The terminator needs a byte too, so a 27-character path fails in a 12-byte buffer.
  if (text.size() >= static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool GetConfDirPath(const char* programPath, char* buffer, int size) {
  return store(confDir(programPath), buffer, size);
}

bool GetConfFilePath(const char* programPath, const char* fileName, char* buffer, int size) {
  std::string dir = confDir(programPath);
  // dir is never empty here, because every lookup and the fallback yield text. The root fallback
  // "/" gets no second slash and gives "/nopa.conf".
  if (dir.back() != '/') dir += '/';
  return store(dir + (fileName != nullptr ? fileName : ""), buffer, size);
}

}  // namespace conflocator
