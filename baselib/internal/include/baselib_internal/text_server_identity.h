// What makes a text server, and its monitor's lock, this installation's
// own: restfilter, watchsvc and the scripts' question "does it run" share
// these rules. An installation is the directory above its programs' bin/.
#ifndef BASELIB_INTERNAL_TEXT_SERVER_IDENTITY_H
#define BASELIB_INTERNAL_TEXT_SERVER_IDENTITY_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib/proclist.h"
#include "baselib_internal/cross_process_names.h"

namespace baselib {

// The installation of the program directory dir: its parent ("" for a
// program in "/", so that "/lib/java" follows).
inline std::string InstallationOfProgramDir(std::string dir) {
  if (dir.size() > 2 && dir.ends_with("/.")) dir.resize(dir.size() - 2);
  else if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  size_t cut = dir.rfind('/');
  return cut == std::string::npos || cut == 0 ? std::string() : dir.substr(0, cut);
}

// The installation of the running program; false when its path is unknown.
inline bool ThisInstallation(std::string* dir) {
  char self[4096];
  if (GetExecutablePath(self, sizeof self) == nullptr) return false;
  *dir = InstallationOfProgramDir(self);
  return true;
}

inline std::string TextServerJarDir(const std::string& installation) {
  return installation + "/lib/java";
}
inline std::string TextServerJar(const std::string& installation) {
  return TextServerJarDir(installation) + "/" + kTextServerJarName;
}

// The monitor's lock of one installation: the common stem and a hash of the
// installation's directory (a lock name holds no "/").
inline std::string MonitorLockName(const std::string& installation) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : installation) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char suffix[24];
  snprintf(suffix, sizeof suffix, "_%016llx", static_cast<unsigned long long>(hash));
  return std::string(kMonitorLockName) + suffix;
}

// The server record beside the monitor's lock: the process id of the text
// server that the monitor of this installation found or started, so that
// whoever proves the port's listener looks at that process first instead of
// at every process. It lies in the user's private runtime directory, as the
// lock does; "" when that directory cannot be had.
inline std::string TextServerRecordPath(const std::string& installation) {
  char dir[4096];
  if (KvoGetRuntimeDir(dir, sizeof dir) != 0) return "";
  return std::string(dir) + "/" + MonitorLockName(installation) + kTextServerRecordSuffix;
}

// The recorded server's process id; 0 when there is no record or it cannot
// be read. The record is a hint: the reader still checks the process.
inline uint32_t ReadTextServerRecord(const std::string& installation) {
  const std::string path = TextServerRecordPath(installation);
  if (path.empty()) return 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[32] = "";
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  unsigned long pid = strtoul(text, &end, 10);
  return end != text && (*end == '\n' || *end == '\0') && pid <= 0x7fffffffUL ? static_cast<uint32_t>(pid) : 0;
}

// Replaces the record in one step (a reader sees the old or the new one);
// false when it cannot be written.
inline bool WriteTextServerRecord(const std::string& installation, uint32_t pid) {
  const std::string path = TextServerRecordPath(installation);
  if (path.empty()) return false;
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const std::string text = std::to_string(pid) + "\n";
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = close(fd) == 0 && written;
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Removes the record; a missing one is no failure.
inline void RemoveTextServerRecord(const std::string& installation) {
  const std::string path = TextServerRecordPath(installation);
  if (!path.empty()) unlink(path.c_str());
}

// What a user is told when another user's process holds the text server's
// port: who holds it and which setting gives this installation a port of its
// own (settingsFile: the tikaserver.conf that the teller read).
inline std::string ForeignPortAdvice(uint32_t uid, int port, const std::string& settingsFile) {
  return "a process of user id " + std::to_string(uid) + " listens on 127.0.0.1:" + std::to_string(port) +
         ", the Tika server's port; give this installation a port of its own with TikaServerPort in " + settingsFile;
}

// The arguments of a process as it was started; empty when they cannot be read.
inline std::vector<std::string> ProcessArguments(uint32_t pid) {
  // Read directly: each conversion's proof reads one, a stream costs more.
  std::string text;
  int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    close(fd);
  }
  std::vector<std::string> args;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// True when the arguments run a class path whose first entry is serverJar.
inline bool RunsTextServerJar(const std::vector<std::string>& args, const std::string& serverJar) {
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "-cp" || args[i] == "-classpath") return args[i + 1].starts_with(serverJar + ":");
  return false;
}

// The text server of the installation among our own processes: the first
// named "java" whose command line names a "tika-server" jar (the server's
// second jar) and whose class path begins with the installation's server
// jar, so that a server of another installation is never taken. 0 with *pid
// (0 when none runs), else the errno value of the process list.
inline int FindTextServer(const std::string& installation, uint32_t* pid) {
  struct Search {
    std::string serverJar;
    uint32_t pid = 0;
  } search{TextServerJar(installation)};
  int rc = KvoListOwnProcesses(
      [](const KvoProcessEntry* entry, void* user) {
        auto* s = static_cast<Search*>(user);
        if (strcmp(entry->name, "java") != 0 || strstr(entry->commandLine, "tika-server") == nullptr ||
            !RunsTextServerJar(ProcessArguments(entry->pid), s->serverJar))
          return 0;
        s->pid = entry->pid;
        return 1;
      },
      &search);
  *pid = rc == 0 ? search.pid : 0;
  return rc;
}

}  // namespace baselib

#endif
