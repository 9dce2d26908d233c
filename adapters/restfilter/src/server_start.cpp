// Making sure the Tika server monitor runs before a conversion.
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib_internal/outer_temp_dir.h"
#include "rest_state.h"

namespace restfilter {
namespace {

using adaptercommon::LogMessage;
using Clock = std::chrono::steady_clock;

constexpr auto kStartWait = std::chrono::milliseconds(21000);
constexpr auto kPollPause = std::chrono::milliseconds(100);

// The level handed to watchsvc: the one the host asked for, 0 without a log.
int StoredLogLevel() {
  for (int level = 5; level >= 1; --level)
    if (adaptercommon::LogEnabled(level)) return level;
  return 0;
}

enum class WaitEnd { Up, TimedOut, MonitorEnded };

// Polls /status until the server answers or 21 s have passed. With the pid
// of the monitor started for this wait, the wait ends as soon as that
// monitor has ended and no other monitor holds the lock (one that gave way
// to another leaves the wait to that one).
WaitEnd WaitForServer(uint32_t monitor) {
  const auto start = Clock::now();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kStartWait - (Clock::now() - start));
    if (left.count() <= 0) return WaitEnd::TimedOut;
    if (StatusCheck(left.count()) == 200) return WaitEnd::Up;
    if (monitor != 0 && KvoWaitProcess(monitor, 0, nullptr) != 0) {
      // Its server may have come up just before it ended.
      if (KvoNamedLockIsHeld(baselib::kMonitorLockName) != 1)
        return StatusCheck(1000) == 200 ? WaitEnd::Up : WaitEnd::MonitorEnded;
      monitor = 0;
    }
    LogMessage(4, AdapterErrorNotAvailable,
               "tikaserver/Convert: The Tika server is not yet up and running. Waiting...");
    std::this_thread::sleep_for(kPollPause);
    if (Clock::now() - start >= kStartWait) return WaitEnd::TimedOut;
  }
}

// The first line the monitor wrote to its error stream: why it ended.
std::string StartFailureCause(const std::string& startLog) {
  if (startLog.empty()) return {};
  std::ifstream in(startLog);
  std::string line;
  std::getline(in, line);
  if (line.starts_with("ERROR: ")) line.erase(0, 7);
  if (line.size() > 400) line.resize(400);
  return line;
}

// A new file in the installation's temporary directory for the monitor's
// standard output and error; -1 (and no path) when none can be made.
int CreateStartLog(std::string* path) {
  std::string pattern = baselib::OuterTempDir() + "/watchsvc_start_XXXXXX.log";
  int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    LogMessage(3, errno, "tikaserver/startserver/mkostemps: Unable to create %s", pattern.c_str());
    path->clear();
    return -1;
  }
  *path = pattern;
  return fd;
}

// Starts watchsvc and waits for its server. 0 to go on sending (also when
// watchsvc is missing or the wait ran out), or the error of a monitor that
// ended without a server.
int StartMonitor() {
  char dir[1024];
  if (GetExecutablePath(dir, sizeof dir) == nullptr) {
    LogMessage(2, errno, "tikaserver/startserver/GetExecutablePath: Unable to get path to self");
    return 0;
  }
  std::string program = dir;
  if (!program.empty() && program.back() == '/') program.pop_back();
  program += "/watchsvc";
  if (access(program.c_str(), R_OK) != 0) {
    LogMessage(2, errno, "tikaserver/startserver/access: File not found: %s", program.c_str());
    return 0;
  }
  std::string level = std::to_string(StoredLogLevel());
  const char* argv[] = {program.c_str(), "-loglevel", level.c_str(), nullptr};
  // The monitor outlives this conversion, this process and a worker's
  // per-call tree: it runs detached, its output in a file of its own.
  std::string startLog;
  int logFd = CreateStartLog(&startLog);
  uint32_t pid = 0;
  uint32_t rc = KvoExecDetached(argv, logFd, logFd, &pid);
  if (logFd >= 0) close(logFd);
  if (rc != 0) {
    LogMessage(2, static_cast<int>(rc), "tikaserver/startserver/KvoExecP: Unable to start %s -loglevel %s",
               program.c_str(), level.c_str());
    if (!startLog.empty()) unlink(startLog.c_str());
    return 0;
  }
  LogMessage(4, 0, "tikaserver/startserver: Started watchsvc (pid: %d)", static_cast<int>(pid));
  if (WaitForServer(pid) != WaitEnd::MonitorEnded) {
    // A monitor that runs has nothing to report here; its own log is where it writes.
    if (!startLog.empty()) unlink(startLog.c_str());
    return 0;
  }
  std::string cause = StartFailureCause(startLog);
  std::string where = !startLog.empty() ? startLog : "the log of watchsvc in " + baselib::OuterTempDir();
  std::string text =
      "The Tika server could not be started" + (cause.empty() ? std::string() : ": " + cause) + " (see " + where + ")";
  LogMessage(2, AdapterErrorConversionFailed, "tikaserver/startserver: %s", text.c_str());
  return adaptercommon::SetLastConversionErrorText(AdapterErrorConversionFailed, text.c_str());
}

}  // namespace

long StatusCheck(long timeoutMs) {
  CURL* http = curl_easy_init();
  if (http == nullptr) {
    adaptercommon::SetLastConversionError(AdapterErrorConversionFailed, "CURL initialization failed");
    return 0;
  }
  char errorBuffer[CURL_ERROR_SIZE] = "";
  std::string url = std::string("http://") + kLoopbackHost + ":" + std::to_string(EffectivePort()) + "/status";
  curl_easy_setopt(http, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(http, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(http, CURLOPT_NOSIGNAL, 1L);
  // The server is on this machine; a proxy from the environment must not see the request.
  curl_easy_setopt(http, CURLOPT_PROXY, "");
  curl_easy_setopt(http, CURLOPT_URL, url.c_str());
  // The body is not wanted: without a record the body callback refuses it.
  curl_easy_setopt(http, CURLOPT_WRITEFUNCTION, BodyCallback);
  curl_easy_setopt(http, CURLOPT_WRITEDATA, nullptr);
  // Each probe ends within the start wait, so the whole wait keeps its bound.
  curl_easy_setopt(http, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
  curl_easy_perform(http);
  long status = 0;
  curl_easy_getinfo(http, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && errorBuffer[0] != '\0')
    LogMessage(5, AdapterErrorNotAvailable, "Tika server status check failed: %s", errorBuffer);
  curl_easy_cleanup(http);
  return status;
}

int ConvertWithServer(ConversionRecord* record, bool withProperties) {
  // A monitor holds its lock from its first moment, long before its server
  // answers; its server mostly runs, so the document goes at once and only a
  // refused connection waits for the server. A failed probe counts as "not
  // running": starting a second monitor is harmless, it gives way to the first.
  if (KvoNamedLockIsHeld(baselib::kMonitorLockName) == 1) {
    bool refused = false;
    int rc = SendDocument(record, withProperties, &refused);
    if (!refused) return rc;
    WaitForServer(0);
    return SendDocument(record, withProperties);
  }
  if (int rc = StartMonitor(); rc != 0) return rc;
  return SendDocument(record, withProperties);
}

}  // namespace restfilter
