/*
 * Tries three sources in turn and takes the first that succeeds: the data area's conf/qel,
 * QEL_CONFIG_DIR from the server configuration, and the registry home with "conf" added. The
 * public path functions reduce the program path to a directory and hand it to confDir. confDir
 * runs that search without a logger and, when it fails, builds a "conf" directory beside the
 * program's directory. store then copies the result into the caller's fixed-size buffer. Each
 * source passes over a candidate whose length reaches maxLength, and the first two also require
 * the candidate to be an existing directory.
 */
#include "conflocator/conf_locator.h"
#include "baselib_internal/config_paths.h"

#include <string.h>

#include "baselib/files.h"
#include "baselib/process.h"
#include "baselib/registry.h"
#include "baselib/serverconfig.h"

namespace conflocator {

namespace {

// Size of the stack buffers for the data area, the registry home and the executable's path.
constexpr int kPathSize = 1024;
constexpr const char* kContext = "GetQelConfigDir";

bool fromDataArea(std::string& dir, Logger* logger, size_t maxLength) {
  char area[kPathSize];
  char why[512] = "";
  // A nonzero return means no data area; the reason is logged only when one was written into why.
  if (GetOrvoDataArea(area, sizeof area, DATA_AREA_CONF_QEL, why, sizeof why) != 0) {
    if (why[0] != '\0') Logger_LogWarning(logger, kContext, 2, "%s", why);
    return false;
  }
  Logger_LogInfo(logger, kContext, "Orvo data area: %s", area);
  std::string candidate = std::string(area) + "/conf/qel";
  // The length limit is checked before the disk is touched, so a candidate that is too long is
  // never looked up.
  if (candidate.size() < maxLength && baselib::isDirectory(candidate)) {
    dir = candidate;
    return true;
  }
  Logger_LogWarning(logger, kContext, 2, "Data area config dir for Orvoqel not found: %s", candidate.c_str());
  return false;
}

bool fromServerConfig(std::string& dir, Logger* logger, size_t maxLength) {
  // Without a server configuration this source fails silently, with no warning logged.
  if (NorbConfExists() == 0) return false;
  const char* value = NorbConfQuery("QEL_CONFIG_DIR", NORBCONF_ALL);
  if (value == nullptr || value[0] == '\0') {
    Logger_LogWarning(logger, kContext, 2, "QEL_CONFIG_DIR not found in norb.conf");
    return false;
  }
  Logger_LogInfo(logger, kContext, "QEL_CONFIG_DIR=%s", value);
  if (strlen(value) < maxLength && baselib::isDirectory(value)) {
    dir = value;
    return true;
  }
  Logger_LogWarning(logger, kContext, 2, "QEL_CONFIG_DIR found in norb.conf but is not a directory");
  return false;
}

// The home's conf directory is not checked: a missing one shows when its
// files are opened.
bool fromRegistry(std::string& dir, Logger* logger, size_t maxLength) {
  char home[kPathSize];
  if (GetRegistryString(KVO_HKEY_LOCAL_MACHINE, kHomeRegistryValue, home, sizeof home) == 0 || home[0] == '\0')
    return false;
  KvoFileStat st;
  if (KvoStatFile(&st, home) != 0) return false;
  std::string candidate = std::string(home) + "/conf";
  if (candidate.size() >= maxLength) return false;
  dir = candidate;
  Logger_LogInfo(logger, kContext, "Using Orvoqel config at: %s", dir.c_str());
  return true;
}

// The "conf" directory beside programDir. Either separator counts; the
// result keeps the one found.
std::string besideProgramDir(const std::string& programDir) {
  // Examples: "." gives "../conf", "/usr/bin" gives "/usr/conf", "C:\prog\bin" gives
  // "C:\prog\conf", and "bin" gives "conf".
  if (programDir == ".") return "../conf";
  // A program in the root directory keeps the root.
  if (programDir.empty()) return "/";
  size_t sep = programDir.rfind('/');
  if (sep == std::string::npos) sep = programDir.rfind('\\');
  if (sep != std::string::npos) return programDir.substr(0, sep + 1) + "conf";
  return "conf";
}

// Example: "/opt/x/bin/tr" gives "/opt/x/bin", while "tr" or a null path gives ".". A backslash is
// looked for only when the path has no slash, and "/tr" gives "", which besideProgramDir turns
// into "/".
std::string programDirOf(const char* programPath) {
  std::string path = programPath != nullptr ? programPath : "";
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

std::string confDir(const std::string& programDir) {
  std::string dir;
  // The search runs with no logger and no length limit, so an overlong result is caught only by
  // store.
  if (FindQelConfigDir(dir)) return dir;
  return besideProgramDir(programDir);
}

bool store(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return false;
  // size counts the terminator, so a 9-character path needs a buffer of at least 10.
  if (text.size() >= static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool FindQelConfigDir(std::string& dir, Logger* logger, size_t maxLength) {
  if (fromDataArea(dir, logger, maxLength) || fromServerConfig(dir, logger, maxLength) ||
      fromRegistry(dir, logger, maxLength))
    return true;
  Logger_LogError(logger, kContext, 2, "Orvoqel configuration directory not found");
  return false;
}

bool GetConfDirPath(const char* programPath, char* buffer, int size) {
  return store(confDir(programDirOf(programPath)), buffer, size);
}

bool GetConfFilePath(const char* programPath, const char* fileName, char* buffer, int size) {
  std::string dir = confDir(programDirOf(programPath));
  // dir is never empty here, and a result of "/" gets no second slash, so "nopa.conf" becomes
  // "/nopa.conf". A null fileName leaves the directory with a trailing slash.
  if (dir.back() != '/') dir += '/';
  return store(dir + (fileName != nullptr ? fileName : ""), buffer, size);
}

bool GetRunningProgramConfDir(char* buffer, int size) {
  // When GetExecutablePath returns null, "." stands in, so the fall-back becomes "../conf".
  char programDir[kPathSize];
  // An unknown directory counts as the current one.
  return store(confDir(GetExecutablePath(programDir, sizeof programDir) != nullptr ? programDir : "."), buffer, size);
}

}  // namespace conflocator
