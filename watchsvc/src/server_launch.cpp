/*
 * Locates what the server needs: the jar directory from this program's own path, the
 * installation's own jar, a tika-server jar in the same directory, and a java executable. It then
 * builds the argument vector and a log line for it. Each failure goes through LogStartFailure, so
 * the last cause can be reported to whoever started the monitor. StartServer uses these helpers in
 * that order.
 */
#include "server_launch.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "baselib/process.h"
#include "baselib/strings.h"
#include "baselib_internal/path_search.h"
#include "baselib_internal/text_server_identity.h"
#include "start_failure.h"

namespace watchsvc {
namespace {

// Case-insensitive order with a byte-wise tiebreak, so names differing only in case still sort one
// fixed way: "A.jar" comes before "a.jar".
bool LessNoCase(const std::string& a, const std::string& b) {
  int c = KvoCompareNoCase(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

// The size check keeps the comparison within text when the prefix is longer.
bool HasPrefixNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && KvoCompareLenNoCase(text.c_str(), prefix, static_cast<int>(n)) == 0;
}

bool HasSuffixNoCase(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  // Compares the last n characters with the suffix.
  return text.size() >= n && KvoCompareNoCase(text.c_str() + text.size() - n, suffix) == 0;
}

// JAVA_HOME is used only when it is absolute. The /usr/lib/jvm entries follow it, skipping names
// that start with '.', which includes "." and "..". Entries are not checked here; FindJava tests
// each candidate.
std::vector<std::string> DefaultJavaDirectories() {
  std::vector<std::string> dirs;
  if (const char* home = getenv("JAVA_HOME"); home != nullptr && home[0] == '/')
    dirs.push_back(std::string(home) + "/bin");
  std::vector<std::string> installed;
  if (DIR* jvm = opendir("/usr/lib/jvm")) {
    while (dirent* e = readdir(jvm))
      if (e->d_name[0] != '.') installed.push_back(std::string("/usr/lib/jvm/") + e->d_name + "/bin");
    closedir(jvm);
  }
  std::sort(installed.begin(), installed.end(), LessNoCase);
  dirs.insert(dirs.end(), installed.begin(), installed.end());
  return dirs;
}

}  // namespace

std::string FindJarDirectory(Logger* logger) {
  char self[4096];
  if (GetExecutablePath(self, sizeof self) == nullptr) {
    LogStartFailure(logger, "watchsvc/GetExecutablePath", errno, "Unable to get path to self");
    return "";
  }
  Logger_LogDebug(logger, "watchsvc/GetExecutablePath", "%s", self);
  return baselib::TextServerJarDir(baselib::InstallationOfProgramDir(self));
}

bool CheckServerJar(Logger* logger, const std::string& jar) {
  if (access(jar.c_str(), R_OK) == 0) return true;
  LogStartFailure(logger, "watchsvc/access", errno, "Tika server JAR file not found at %s", jar.c_str());
  return false;
}

// All names are read first so they can be sorted. The first one that matches "tika-server*.jar" in
// any case and is not a directory wins: "tika-server-1.jar" is chosen over "Tika-Server-2.jar".
std::string FindTikaServerJar(Logger* logger, const std::string& jarDir) {
  DIR* dir = opendir(jarDir.c_str());
  if (dir == nullptr) {
    int error = errno;
    LogStartFailure(logger, "find_tikaserver_jar", error, "Unable to read directory \"%s\"", jarDir.c_str());
    LogStartFailure(logger, "watchsvc/GetExecutablePath", error, "Unable to find tikaserver jar file at %s",
                    jarDir.c_str());
    return "";
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
  closedir(dir);
  // Sorted, so that the choice among several jars does not depend on the file system.
  std::sort(names.begin(), names.end(), LessNoCase);
  std::string jar;
  for (const std::string& name : names) {
    if (!HasPrefixNoCase(name, "tika-server") || !HasSuffixNoCase(name, ".jar")) continue;
    std::string path = jarDir + "/" + name;
    struct stat st;
    // A name is skipped only when stat succeeds and reports a directory; a stat failure falls
    // through to the access check below.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    jar = path;
    break;
  }
  if (jar.empty()) {
    LogStartFailure(logger, "watchsvc/GetExecutablePath", 0, "Unable to find tikaserver jar file at %s",
                    jarDir.c_str());
    return "";
  }
  if (access(jar.c_str(), R_OK) != 0) {
    LogStartFailure(logger, "watchsvc/access", errno, "Tika server JAR file not found at %s\n", jar.c_str());
    return "";
  }
  return jar;
}

std::string FindJava(Logger* logger) {
  std::string java;
  // A zero from searchPathList is taken as found, with the path in java.
  if (const char* path = getenv("PATH"); path != nullptr && baselib::searchPathList(path, "java", java) == 0)
    return java;
  Logger_LogWarning(logger, "watchsvc", 2, "Java executable not found on PATH. Attempting default location.");
  for (const std::string& dir : DefaultJavaDirectories()) {
    std::string candidate = dir + "/java";
    if (baselib::isRunnableFile(candidate)) return candidate;
  }
  LogStartFailure(logger, "watchsvc", 2, "Java executable not found on this system. Unable to continue.");
  return "";
}

// Fixed arguments first, with the class path listing this installation's jar before the
// tika-server one. Options are added only when set. For example, port 8080, threads 10, logLevel 4
// and an empty heap give: java -Xmx1G -XX:-UseGCOverheadLimit -cp a:b Main -p 8080 -w 10 -l 4. A
// logLevel of 0 or outside 1..5 leaves out -l.
std::vector<std::string> ServerArguments(const std::string& java, const std::string& firstJar,
                                         const std::string& secondJar, const MonitorSettings& settings, int logLevel) {
  std::vector<std::string> args = {java,
                                   "-Xmx" + (settings.heap.empty() ? std::string("1G") : settings.heap),
                                   "-XX:-UseGCOverheadLimit",
                                   "-cp",
                                   firstJar + ":" + secondJar,
                                   kServerMainClass};
  if (settings.port > 0) args.insert(args.end(), {"-p", std::to_string(settings.port)});
  if (!settings.sizeThreshold.empty()) args.insert(args.end(), {"-z", settings.sizeThreshold});
  if (settings.threads > 0) args.insert(args.end(), {"-w", std::to_string(settings.threads)});
  if (logLevel >= 1 && logLevel <= 5) args.insert(args.end(), {"-l", std::to_string(logLevel)});
  return args;
}

// For display only, because the vector itself is what gets executed. Embedded quotes are not
// escaped: {"/usr/bin/java", "-cp", "a:b"} becomes "/usr/bin/java" -cp "a:b", each quoted item in
// double quotes.
std::string DisplayCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    bool quote = i == 0 || (i > 0 && arguments[i - 1] == "-cp");
    line += quote ? "\"" + arguments[i] + "\"" : arguments[i];
  }
  return line;
}

}  // namespace watchsvc
