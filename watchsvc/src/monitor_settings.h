// watchsvc's settings: nopa.conf, nopa.d/tikaserver.conf, then the command line.
#ifndef WATCHSVC_MONITOR_SETTINGS_H
#define WATCHSVC_MONITOR_SETTINGS_H

#include <string>

namespace watchsvc {

struct MonitorSettings {
  int logLevel = 4;
  std::string logDir;  // "": the temporary directory
  int port = 0;        // 0: not passed to the server
  int threads = 10;
  std::string sizeThreshold;  // "": not passed
  std::string heap;           // "": "1G"
  // The file the server settings come from (whether or not it exists): the
  // one a user edits to give the server another port.
  std::string serverConfPath = "nopa.d/tikaserver.conf";
  bool tty = false;
  bool kill = false;
  bool help = false;
};

// "OFF"/"0" .. "DEBUG"/"5" (names in any case, digits exactly); anything else 4.
int ParseLogLevel(const char* text);
// Reads both files of confDir; a file that cannot be opened leaves the defaults.
void ReadConfiguration(const std::string& confDir, MonitorSettings& settings);
void ParseOptions(int argc, char** argv, MonitorSettings& settings);
extern const char kUsageText[];

}  // namespace watchsvc

#endif
