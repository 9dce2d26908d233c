// An installation tree in a private directory with a copy of watchsvc, the
// jars it looks for and a fake "java" on PATH that records its arguments and
// its standard streams (<name>.args, <name>.streams beside it) and waits
// until it is killed; the settings of a private installation, its text
// server on a port of its own.
#ifndef WATCHSVC_TESTS_MONITOR_FIXTURE_H
#define WATCHSVC_TESTS_MONITOR_FIXTURE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "private_install.h"

namespace monitortest {

// A process of another user (uid) that listens on 127.0.0.1:port while this
// lives; ok() tells whether it does. Only root can make one.
class ForeignListener {
public:
  ForeignListener(int port, uint32_t uid);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  bool ok() const { return ok_; }

private:
  int pid_ = -1;
  int hold_ = -1;  // the listener ends when this closes
  bool ok_ = false;
};

struct Run {
  uint32_t pid = 0;
  std::string inPath;  // an empty file as its input
  std::string outPath;
  std::string errPath;
};

class MonitorInstall {
public:
  static constexpr int kWaitMs = 120000;

  MonitorInstall();
  ~MonitorInstall();

  std::string root() const { return install_.root(); }
  std::string bin() const { return root() + "/bin"; }
  std::string jarDir() const { return root() + "/lib/java"; }
  std::string confDir() const { return root() + "/conf"; }
  std::string fakeBin() const { return root() + "/fakebin"; }
  int port() const { return install_.port(); }
  // The settings file that names the port, as watchsvc names it.
  std::string serverConf() const { return confDir() + "/nopa.d/tikaserver.conf"; }
  std::string write(const std::string& relative, const std::string& content) const {
    return install_.write(relative, content);
  }

  // Starts watchsvc (or, with program, another copy of the fake) without waiting.
  Run start(const std::vector<std::string>& args);
  Run startFake(const std::string& name, const std::vector<std::string>& args);
  // The waits below end as soon as their event comes; their default bounds
  // stand far above what a busy machine needs.
  // The exit code, or -1 when the process did not end within timeoutMs.
  int finish(const Run& run, int timeoutMs = kWaitMs);
  // watchsvc run to its end: exit code, standard output and error.
  int runToEnd(const std::vector<std::string>& args, std::string* out, std::string* err);
  // The arguments the fake of that name recorded, one per line; waits for them.
  std::string recordedArgs(const std::string& fake = "java", int timeoutMs = kWaitMs) const;
  // Waits until the file holds text.
  bool waitForText(const std::string& path, const std::string& text, int timeoutMs = kWaitMs) const;
  // Command lines of running "java" processes that mention this tree.
  std::vector<std::string> ourJavaProcesses() const;
  // The pid that a monitor run with -tty logged as its started server; 0
  // when it did not log one within timeoutMs.
  uint32_t startedServer(const Run& monitor, int timeoutMs = kWaitMs) const;

private:
  Run spawn(const std::string& program, const std::vector<std::string>& args);

  testsupport::PrivateInstall install_;
  std::vector<uint32_t> started_;
};

}  // namespace monitortest

#endif
