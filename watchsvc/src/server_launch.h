// Locating the server's jars and Java and starting the server.
#ifndef WATCHSVC_SERVER_LAUNCH_H
#define WATCHSVC_SERVER_LAUNCH_H

#include <string>
#include <vector>

#include "baselib/logging.h"
#include "baselib_internal/cross_process_names.h"
#include "monitor_settings.h"

namespace watchsvc {

inline constexpr char kServerMainClass[] = "ag.pellam.orvo.filefilter.zodezod.Main";

// lib/java beside the program's directory; "" after logging a failure.
std::string FindJarDirectory(Logger* logger);
// This installation's own server jar in jarDir.
inline std::string ServerJar(const std::string& jarDir) {
  return jarDir + "/" + baselib::kTextServerJarName;
}
// True when the jar can be read; else false after logging.
bool CheckServerJar(Logger* logger, const std::string& jar);
// The first "tika-server*.jar" of jarDir in name order; "" after logging.
std::string FindTikaServerJar(Logger* logger, const std::string& jarDir);
// "java" on PATH, else in JAVA_HOME/bin or /usr/lib/jvm/*/bin; "" after logging.
std::string FindJava(Logger* logger);
// The server's argument vector, the program first.
std::vector<std::string> ServerArguments(const std::string& java, const std::string& firstJar,
                                         const std::string& secondJar, const MonitorSettings& settings, int logLevel);
// The vector as one line for the log, program and class path quoted.
std::string DisplayCommandLine(const std::vector<std::string>& arguments);

}  // namespace watchsvc

#endif
