// The configuration directory, hostext.conf, the log level and log file,
// the installation directory and the outsidein adapter's state.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "baselib/files.h"
#include "baselib/process.h"
#include "baselib/registry.h"
#include "baselib/serverconfig.h"
#include "baselib/strings.h"
#include "baselib_internal/conf_files.h"
#include "baselib_internal/config_paths.h"
#include "config_dirs.h"
#include "conflocator/conf_locator.h"

namespace hostext {

namespace {

// -1 not yet known; 0 or 1 for the rest of the process.
std::atomic<int> gOutsideinEnabled{-1};

// True for any entry that stat reports, not just files.
bool exists(const std::string& path) {
  KvoFileStat st;
  return KvoStatFile(&st, path.c_str()) == 0;
}

// Drops one trailing slash, then cuts at the last slash: "/a/b/" gives "/a", "/a" gives "/", and
// "a" gives "".
std::string parentOf(const std::string& dir) {
  std::string d = dir;
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  size_t slash = d.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : d.substr(0, slash);
}

// Made absolute by KvoRelativeDirToAbsolute, then lexically normalized, so "x/../y/" loses its
// ".." and its trailing slash; "/" stays "/".
std::string absolute(const std::string& dir) {
  char out[kPathBufferSize];
  KvoRelativeDirToAbsolute(out, sizeof out, dir.c_str());
  std::string normal = std::filesystem::path(out).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// False when the text and its terminator do not fit kPathBufferSize bytes; the target is then left
// untouched.
bool copyTo(char* target, const std::string& text) {
  if (text.size() >= kPathBufferSize) return false;
  memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

// The directory that holds hostext.conf.
std::string confFileDir(AseContext* context) {
  // Without a loaded file path this is "", so relative values then resolve from "".
  if (context->conf == nullptr || context->conf->path == nullptr) return "";
  return parentOf(context->conf->path);
}

}  // namespace

// Stops at the first non-digit or a null text and saturates: "12ab" gives 12, "99999999999" gives
// 2147483647, null gives 0.
int Hostext_ParseNumber(const char* text) {
  long long value = 0;
  for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 0x7fffffff) return 0x7fffffff;
  }
  return static_cast<int>(value);
}

int GetQelConfigDir(char* target, Logger* logger) {
  // Emptied first so that a failure leaves "" for the caller.
  target[0] = '\0';
  std::string dir;
  if (!conflocator::FindQelConfigDir(dir, logger, kPathBufferSize)) return -1;
  memcpy(target, dir.c_str(), dir.size() + 1);
  return 0;
}

const char* Hostext_GetConfigValue(AseContext* context, const char* key) {
  if (context->confRoot == nullptr) return nullptr;
  ConfigEntry* entry = Config_GetEntry(context->confRoot, key);
  return entry != nullptr ? entry->value : nullptr;
}

void Hostext_SetLogLevel(AseContext* context) {
  // The key can be overridden. The configuration wins over the environment, and levels outside
  // 1..5 become 0: "3x" gives 3, "7" gives 0.
  const char* key = context->logLevelKey != nullptr ? context->logLevelKey : "AseLogLevel";
  const char* value = Hostext_GetConfigValue(context, key);
  if (value == nullptr) value = getenv(key);
  int level = Hostext_ParseNumber(value != nullptr ? value : "0");
  context->logLevel = level >= 1 && level <= 5 ? level : 0;
  if (context->logger != nullptr) Logger_SetLogLevel(context->logger, context->logLevel);
}

void Hostext_SetDefaultLogDirectory(AseContext* context) {
  // A default is only set when hostext.conf is loaded and names no AseLogDirectory.
  if (context->confRoot == nullptr || Hostext_GetConfigValue(context, "AseLogDirectory") != nullptr) return;
  char area[kPathBufferSize];
  std::string dir;
  if (GetOrvoDataArea(area, sizeof area, DATA_AREA_LOG, nullptr, 0) == 0) {
    dir = std::string(area) + "/log/qel";
  } else {
    // For /srv/bin/server this checks /srv/bin/lib and would log to /srv/bin/log.
    char program[kPathBufferSize];
    if (GetExecutablePath(program, sizeof program) == nullptr) return;
    std::string parent = parentOf(program);
    // Without a lib directory beside the server's programs the log goes to
    // NORB_LOG or the temporary directory.
    if (parent.empty() || !baselib::isDirectory(parent + "/lib")) return;
    dir = parent + "/log";
  }
  Config_SetEntry(context->confRoot, "AseLogDirectory", dir.c_str());
}

// Uses the configured directory first, where a value starting with '.' resolves against
// hostext.conf's directory: "./logs" beside /etc/q/hostext.conf gives /etc/q/logs. Next comes
// NORB_LOG, then the temporary directory, with "/tmp" when its length is 0 or does not fit.
char* Hostext_GetLogFileName(AseContext* context, char* target) {
  std::string dir;
  const char* configured = Hostext_GetConfigValue(context, "AseLogDirectory");
  if (configured != nullptr && configured[0] == '.') {
    dir = absolute(confFileDir(context) + "/" + configured);
  } else if (configured != nullptr) {
    dir = configured;
  } else if (const char* env = getenv("NORB_LOG"); env != nullptr && env[0] != '\0') {
    dir = env;
  } else {
    char temp[kPathBufferSize];
    int n = KvoGetTempDir(temp, sizeof temp);
    dir = n > 0 && n < static_cast<int>(sizeof temp) ? temp : "/tmp";
  }
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // The thread id keeps the files of concurrent calls apart.
  if (CrtGetLogFileName(target, kPathBufferSize, dir.c_str(), "hostext", "log", 1, 1, 1) == nullptr) target[0] = '\0';
  // An empty target means no name could be built.
  return target;
}

char* ResolveDir(AseContext* context, char* target) {
  const char* ctx = "ResolveDir";
  Dl_info info;
  // The library's own location comes first: /opt/q/lib/libhostext.so gives /opt/q.
  if (dladdr(reinterpret_cast<void*>(&ResolveDir), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] != '\0') {
    std::string libDir = parentOf(absolute(parentOf(info.dli_fname)).c_str());
    if (!libDir.empty() && copyTo(target, libDir)) return target;
  }
  std::string value;
  if (context->conf != nullptr) {
    const char* v = Hostext_GetConfigValue(context, "QelHomeDir");
    if (v != nullptr) value = v;
  } else {
    char home[kPathBufferSize];
    if (GetRegistryString(KVO_HKEY_LOCAL_MACHINE, conflocator::kHomeRegistryValue, home, sizeof home) != 0)
      value = home;
  }
  if (value.empty()) return nullptr;
  std::string resolved;
  if (value[0] == '.') {
    // A value starting with '.' resolves to the directory above hostext.conf's:
    // /opt/q/conf/hostext.conf gives /opt/q.
    resolved = absolute(parentOf(confFileDir(context)));
  } else if (baselib::isDirectory(value) && exists(value + "/bin/textrunner")) {
    resolved = value;
  }
  if (!resolved.empty() && copyTo(target, resolved)) {
    Logger_LogWarning(context->logger, ctx, 0, "Using QelHomeDir value %s", value.c_str());
    return target;
  }
  Logger_LogError(context->logger, ctx, 2, "Unable to resolve QelHomeDir value %s", value.c_str());
  return nullptr;
}

std::string Hostext_WorkerConfDir(const char* installDir) {
  char dir[kPathBufferSize];
  if (GetQelConfigDir(dir, nullptr) == 0) return dir;
  return std::string(installDir) + "/conf";
}

// The answer is computed once and cached for the process, including the 0 given when no
// configuration directory is found. Files in nopa.d are read in listConfFiles order. The first
// outsidein section with an Enable entry decides: an empty value, one starting with T, t, Y or y,
// or exactly "1" enables; anything else such as "0" disables.
int Hostext_IsOutsideinEnabled() {
  int known = gOutsideinEnabled.load();
  if (known == 0 || known == 1) return known;
  char confDir[kPathBufferSize];
  int decision = 0;
  if (GetQelConfigDir(confDir, nullptr) == 0) {
    std::string dir = std::string(confDir) + "/nopa.d";
    bool decided = false;
    for (const std::string& name : baselib::listConfFiles(dir)) {
      Config* conf = Config_Open((dir + "/" + name).c_str());
      if (conf == nullptr) continue;
      for (ConfigSection* s = conf->first; s != nullptr && !decided; s = s->next) {
        if (!KvoStrNoCaseEquals(s->name, "outsidein")) continue;
        ConfigEntry* enable = Config_GetEntry(s, "Enable");
        if (enable == nullptr) continue;
        char first = enable->value[0];
        decision = (first == '\0' || strchr("TtYy", first) != nullptr || strcmp(enable->value, "1") == 0) ? 1 : 0;
        decided = true;
      }
      // The file is closed before the loop breaks on a decision.
      Config_Close(conf);
      if (decided) break;
    }
  }
  gOutsideinEnabled.store(decision);
  return decision;
}

}  // namespace hostext
