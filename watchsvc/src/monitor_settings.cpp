/*
 * Fills MonitorSettings from nopa.conf, then nopa.d/tikaserver.conf, then the command line. Main
 * calls ReadConfiguration before ParseOptions, so options win over both files. Config keys and
 * option names are matched without regard to case.
 */
#include "monitor_settings.h"

#include <string.h>

#include "baselib/config.h"
#include "baselib/strings.h"
#include "baselib_internal/leading_integer.h"

namespace watchsvc {
namespace {

// A null section or a missing key gives nullptr, which callers treat as "leave the default".
const char* EntryValue(ConfigSection* section, const char* key) {
  ConfigEntry* entry = section != nullptr ? Config_GetEntry(section, key) : nullptr;
  return entry != nullptr ? entry->value : nullptr;
}

bool IsOption(const char* arg, const char* option) {
  return KvoCompareNoCase(arg, option) == 0;
}

}  // namespace

const char kUsageText[] =
    "USAGE: watchsvc [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "  -tty               Run the watchsvc program with console output\n"
    "  -loglevel <level>  Set log level (0 .. 5) - default is 4 (info)\n"
    "  -kill              Terminate watchsvc and its child processes\n"
    "  -threads <count>   Max number of worker threads for the Tika server\n"
    "  -maxsize <bytes>   Threshold over which to use temporary files\n"
    "  -heap <xmx>        Java max heap size\n"
    "\n";

// Each level is tried by name, case-insensitively, and by its single digit. So "debug" gives 5,
// while "05" matches no digit exactly and falls back to 4.
int ParseLogLevel(const char* text) {
  static const char* const kNames[] = {"OFF", "FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
  if (text == nullptr) return 4;
  for (int level = 0; level <= 5; ++level) {
    char digit[2] = {static_cast<char>('0' + level), '\0'};
    if (KvoCompareNoCase(text, kNames[level]) == 0 || strcmp(text, digit) == 0) return level;
  }
  return 4;
}

void ReadConfiguration(const std::string& confDir, MonitorSettings& settings) {
  std::string nopaPath = confDir + "/nopa.conf";
  if (Config* nopa = Config_Open(nopaPath.c_str())) {
    if (const char* level = EntryValue(nopa->first, "LogLevel")) settings.logLevel = ParseLogLevel(level);
    if (const char* dir = EntryValue(nopa->first, "LogDir")) {
      // A relative directory is taken from the configuration directory.
      settings.logDir = dir[0] == '.' ? confDir + "/" + dir : std::string(dir);
    }
    Config_Close(nopa);
  }
  // Set before the open, so the path is kept even when the file is missing.
  settings.serverConfPath = confDir + "/nopa.d/tikaserver.conf";
  if (Config* server = Config_Open(settings.serverConfPath.c_str())) {
    ConfigSection* section = Config_GetSection(server, "tikaserver");
    if (const char* port = EntryValue(section, "TikaServerPort")) settings.port = baselib::leadingInt(port);
    if (const char* threads = EntryValue(section, "TikaServerThreads")) settings.threads = baselib::leadingInt(threads);
    if (const char* size = EntryValue(section, "TikaServerSizeThreshold")) settings.sizeThreshold = size;
    if (const char* heap = EntryValue(section, "TikaServerHeapSize")) settings.heap = heap;
    Config_Close(server);
  }
}

// Unknown arguments are skipped. An option that needs a value but comes last is ignored.
void ParseOptions(int argc, char** argv, MonitorSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A value is consumed with ++i, so it is never examined as an option itself.
    bool hasValue = i + 1 < argc;
    if (IsOption(arg, "-h") || IsOption(arg, "--help")) {
      settings.help = true;
    } else if (IsOption(arg, "-tty")) {
      settings.tty = true;
    } else if (IsOption(arg, "-kill") || IsOption(arg, "-k")) {
      settings.kill = true;
    } else if (IsOption(arg, "-loglevel")) {
      if (!hasValue) continue;
      int level = baselib::leadingInt(argv[++i]);
      // Unlike ParseLogLevel, an out-of-range number is clamped: 9 becomes 5 and -1 becomes 0.
      settings.logLevel = level < 0 ? 0 : level > 5 ? 5 : level;
    } else if (IsOption(arg, "-threads")) {
      if (hasValue) settings.threads = baselib::leadingInt(argv[++i]);
    } else if (IsOption(arg, "-maxsize")) {
      if (hasValue) settings.sizeThreshold = argv[++i];
    } else if (IsOption(arg, "-heap")) {
      if (hasValue) settings.heap = argv[++i];
    }
  }
}

}  // namespace watchsvc
