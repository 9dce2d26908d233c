// An installation tree in a private directory, as restfilter and watchsvc
// expect one: bin/ with copies of the driver and watchsvc (both find their
// neighbours from their own location) beside links to the built libraries,
// lib/java linking the built jars, conf/ with the shipped filter
// configuration on the port of the tree's private installation, whose
// settings point the named lock, the registry, logs and temporary files
// into the tree.
#ifndef RESTFILTER_E2E_INSTALL_TREE_H
#define RESTFILTER_E2E_INSTALL_TREE_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "private_install.h"

namespace e2e {

// One document's conversion as the driver recorded it.
struct Conversion {
  int rc = -1;
  std::string error;
  std::vector<std::string> mimeTypes;
  std::string text;
  std::map<std::string, std::string> properties;
  std::string property(const std::string& name) const {
    auto it = properties.find(name);
    return it != properties.end() ? it->second : std::string("(absent)");
  }
};

struct JavaProcess {
  uint32_t pid = 0;
  std::string commandLine;
};

class InstallTree {
public:
  // port 0: one that is free now.
  explicit InstallTree(int port = 0);
  ~InstallTree();

  std::string root() const { return install_.root(); }
  int port() const { return install_.port(); }
  std::string write(const std::string& relative, const std::string& content) const {
    return install_.write(relative, content);
  }

  // Runs the driver over (mode, document) pairs; throws when it cannot run
  // or fails before converting.
  std::vector<Conversion> convert(const std::vector<std::pair<std::string, std::string>>& documents);

  // Java processes started from this tree.
  std::vector<JavaProcess> servers() const;
  // 1 held, 0 free, -1 unknown.
  int monitorLockHeld() const;
  // watchsvc's log files, joined.
  std::string monitorLog() const;
  // "watchsvc -kill" from the tree: its exit code and output.
  int killServer(std::string* output);
  // Programs of the tree's bin/ that run (a monitor has no parent here once
  // the driver ended: its command line tells it).
  std::vector<uint32_t> treePrograms() const;
  // Waits until the monitor has let go of its lock and ended and no server
  // of the tree runs; false after the time limit.
  bool waitUntilStopped(int timeoutMs) const;
  // Kills whatever of the tree still runs.
  void killLeftovers() const;

private:
  testsupport::PrivateInstall install_;
  int runs_ = 0;
};

using testsupport::FreeLoopbackPort;

// Runs a program to its end within timeoutMs (its tree killed after that);
// the exit code, or -1 on time-out or failure to start.
int RunProgram(const std::vector<std::string>& argv, const std::string& outPath, int timeoutMs);

}  // namespace e2e

#endif
