// Making sure the Tika server monitor runs before a conversion.
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/namedlock.h"
#include "baselib/process.h"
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

void WaitForServer() {
  const auto start = Clock::now();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kStartWait - (Clock::now() - start));
    if (left.count() <= 0) return;
    if (StatusCheck(left.count()) == 200) return;
    LogMessage(4, AdapterErrorNotAvailable,
               "tikaserver/Convert: The Tika server is not yet up and running. Waiting...");
    std::this_thread::sleep_for(kPollPause);
    if (Clock::now() - start >= kStartWait) return;
  }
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

void EnsureServerRunning() {
  // A monitor holds its lock from its first moment, long before its server
  // answers: a conversion that follows another one's start must wait too.
  // A failed probe counts as "not running": starting a second monitor is
  // harmless, it gives way to the first.
  if (KvoNamedLockIsHeld(baselib::kMonitorLockName) == 1) {
    WaitForServer();
    return;
  }

  char dir[1024];
  if (GetExecutablePath(dir, sizeof dir) == nullptr) {
    LogMessage(2, errno, "tikaserver/startserver/GetExecutablePath: Unable to get path to self");
    return;
  }
  std::string program = dir;
  if (!program.empty() && program.back() == '/') program.pop_back();
  program += "/watchsvc";
  if (access(program.c_str(), R_OK) != 0) {
    LogMessage(2, errno, "tikaserver/startserver/access: File not found: %s", program.c_str());
    return;
  }
  std::string level = std::to_string(StoredLogLevel());
  const char* argv[] = {program.c_str(), "-loglevel", level.c_str(), nullptr};
  // The monitor outlives this conversion and this process: it must not keep
  // the host's streams (a pipe to the host's reader would never end).
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    LogMessage(2, errno, "tikaserver/startserver/open: Unable to open /dev/null");
    return;
  }
  uint32_t pid = 0;
  uint32_t rc = KvoExecArgv(argv, 0, null, null, null, &pid);
  close(null);
  if (rc != 0) {
    LogMessage(2, static_cast<int>(rc), "tikaserver/startserver/KvoExecP: Unable to start %s -loglevel %s",
               program.c_str(), level.c_str());
    return;
  }
  LogMessage(4, 0, "tikaserver/startserver: Started watchsvc (pid: %d)", static_cast<int>(pid));
  WaitForServer();
}

}  // namespace restfilter
