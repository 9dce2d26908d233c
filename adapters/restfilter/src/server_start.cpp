// Making sure this installation's Tika server runs, and that the process on
// the server's port is that server, before a document is sent.
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib_internal/outer_temp_dir.h"
#include "baselib_internal/socket_owner.h"
#include "baselib_internal/text_server_identity.h"
#include "rest_state.h"

namespace restfilter {
namespace {

using adaptercommon::LogMessage;
using Clock = std::chrono::steady_clock;

constexpr auto kStartWait = std::chrono::milliseconds(21000);
constexpr auto kPollPause = std::chrono::milliseconds(100);
constexpr size_t kMonitorOutputLimit = 16384;

// The listening socket last proven to be this installation's server: while
// it listens, the proof need not look for its process again.
std::atomic<uint64_t> g_provenListener{0};

// The level handed to watchsvc: the one the host asked for, 0 without a log.
int StoredLogLevel() {
  for (int level = 5; level >= 1; --level)
    if (adaptercommon::LogEnabled(level)) return level;
  return 0;
}

// What a monitor started for a conversion wrote before it ended; the
// descriptor is the read end of its output and error.
struct MonitorOutput {
  int fd = -1;
  std::string text;
  // Takes what has come, waiting up to waitMs for more; false at the end.
  bool drain(int waitMs) {
    if (fd < 0) return false;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, waitMs) <= 0) return true;
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      if (text.size() < kMonitorOutputLimit)
        text.append(chunk, std::min(static_cast<size_t>(n), kMonitorOutputLimit - text.size()));
    }
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

namespace {

// The file whose TikaServerPort this installation's adapter and monitor
// read; the filter API hands the adapter the values, not their file.
std::string SettingsFile(const std::string& installation) {
  return installation + "/conf/nopa.d/tikaserver.conf";
}

// The process that holds the listening socket (of our own user): the server
// that the monitor recorded (in our private runtime directory) when it holds
// it, else, without a record or with one of another process, the first of
// our processes found to hold it; 0 when none does.
uint32_t ListenerHolder(const std::string& installation, uint64_t inode) {
  const uint32_t recorded = baselib::ReadTextServerRecord(installation);
  if (recorded != 0 && KvoProcessHoldsSocket(recorded, inode) == 1) return recorded;
  return KvoFindSocketHolder(inode);
}

// True when the process's program file is named "java" (also when that file
// was replaced since the start, as a Java update does).
bool RunsJava(uint32_t pid) {
  char target[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<size_t>(n));
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  return path.substr(path.rfind('/') + 1) == "java";
}

}  // namespace

ListenerProof ProveListener(const std::string& installation) {
  const int port = EffectivePort();
  uint64_t inode = 0;
  uint32_t uid = 0;
  int rc = KvoFindLoopbackListener(port, &inode, &uid);
  if (rc == ENOENT) return {Listener::None, ""};
  const std::string where = std::string(kLoopbackHost) + ":" + std::to_string(port);
  if (rc != 0) return {Listener::Foreign, "who listens on " + where + " cannot be told (" + strerror(rc) + ")"};
  if (inode == g_provenListener.load()) return {Listener::Own, ""};
  if (uid != static_cast<uint32_t>(geteuid()))
    return {Listener::Foreign, baselib::ForeignPortAdvice(uid, port, SettingsFile(installation))};
  uint32_t holder = ListenerHolder(installation, inode);
  if (holder == 0) return {Listener::Foreign, "the process that listens on " + where + " cannot be found"};
  if (!RunsJava(holder) ||
      !baselib::RunsTextServerJar(baselib::ProcessArguments(holder), baselib::TextServerJar(installation)))
    return {Listener::Foreign, "process " + std::to_string(holder) + ", which listens on " + where +
                                   ", is not the Tika server of this installation (" + installation + ")"};
  g_provenListener.store(inode);
  return {Listener::Own, ""};
}

namespace {

// Nothing is sent to a listener that is not ours.
int RefuseListener(const ListenerProof& proof) {
  std::string text = "The document was not sent: " + proof.why;
  LogMessage(2, AdapterErrorConversionFailed, "tikaserver/Convert: %s", text.c_str());
  return adaptercommon::SetLastConversionErrorText(AdapterErrorConversionFailed, text.c_str());
}

int NoServer() {
  LogMessage(2, AdapterErrorConversionFailed, "tikaserver/Convert: No Tika server listens on %s:%d", kLoopbackHost,
             EffectivePort());
  return adaptercommon::SetLastConversionError(AdapterErrorConversionFailed, "CURL upload to Tika server failed");
}

enum class WaitEnd { Up, TimedOut, MonitorEnded, Foreign };

// Polls until this installation's server listens and answers /status, or
// 21 s have passed; a foreign listener ends the wait at once (in *proof).
// With the pid of the monitor started for this wait, the wait ends as soon
// as that monitor has ended and no other monitor holds the lock (one that
// gave way to another leaves the wait to that one).
WaitEnd WaitForServer(const std::string& installation, uint32_t monitor, MonitorOutput* output, ListenerProof* proof) {
  const std::string lockName = baselib::MonitorLockName(installation);
  const auto start = Clock::now();
  auto up = [&](long timeoutMs) {
    *proof = ProveListener(installation);
    return proof->kind == Listener::Own && StatusCheck(timeoutMs) == 200;
  };
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kStartWait - (Clock::now() - start));
    if (left.count() <= 0) return WaitEnd::TimedOut;
    if (up(left.count())) return WaitEnd::Up;
    if (proof->kind == Listener::Foreign) return WaitEnd::Foreign;
    if (output != nullptr) output->drain(0);
    if (monitor != 0 && KvoWaitProcess(monitor, 0, nullptr) != 0) {
      // Its server may have come up just before it ended.
      if (KvoNamedLockIsHeld(lockName.c_str()) != 1) return up(1000) ? WaitEnd::Up : WaitEnd::MonitorEnded;
      monitor = 0;
    }
    LogMessage(4, AdapterErrorNotAvailable,
               "tikaserver/Convert: The Tika server is not yet up and running. Waiting...");
    std::this_thread::sleep_for(kPollPause);
    if (Clock::now() - start >= kStartWait) return WaitEnd::TimedOut;
  }
}

// Why the monitor ended: its first error line, else its first line.
std::string StartFailureCause(const std::string& output) {
  std::istringstream in(output);
  std::string first;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("ERROR: ")) {
      first = line.substr(7);
      break;
    }
    if (first.empty()) first = line;
  }
  if (first.size() > 400) first.resize(400);
  return first;
}

// What the monitor wrote, kept in a new file of the installation's
// temporary directory; "" when none can be made.
std::string KeepStartLog(const std::string& text) {
  std::string path = baselib::OuterTempDir() + "/watchsvc_start_XXXXXX.log";
  int fd = mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    LogMessage(3, errno, "tikaserver/startserver/mkostemps: Unable to create %s", path.c_str());
    return "";
  }
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    unlink(path.c_str());
    return "";
  }
  return path;
}

// Starts watchsvc and waits for its server. 0 to go on (also when watchsvc
// is missing or the wait ran out), or the error of a monitor that ended
// without a server or of a foreign listener.
int StartMonitor(const std::string& installation) {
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
  // per-call tree: it runs detached. Its output comes through a pipe while
  // this waits, and goes into a file only when it ended without a server.
  MonitorOutput output;
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogMessage(3, errno, "tikaserver/startserver/pipe2: Unable to read the output of watchsvc");
  } else {
    output.fd = ends[0];
  }
  uint32_t pid = 0;
  uint32_t rc = KvoExecDetached(argv, ends[1], ends[1], &pid);
  if (ends[1] >= 0) close(ends[1]);
  if (rc != 0) {
    output.close();
    LogMessage(2, static_cast<int>(rc), "tikaserver/startserver/KvoExecP: Unable to start %s -loglevel %s",
               program.c_str(), level.c_str());
    return 0;
  }
  LogMessage(4, 0, "tikaserver/startserver: Started watchsvc (pid: %d)", static_cast<int>(pid));
  ListenerProof proof;
  WaitEnd end = WaitForServer(installation, pid, &output, &proof);
  if (end != WaitEnd::MonitorEnded) {
    // A monitor that runs writes into its own log from here on.
    output.close();
    return end == WaitEnd::Foreign ? RefuseListener(proof) : 0;
  }
  // It has ended: the rest of its output is there, up to the pipe's end.
  for (int i = 0; i < 20 && output.drain(100);) ++i;
  output.close();
  std::string cause = StartFailureCause(output.text);
  std::string startLog = output.text.empty() ? std::string() : KeepStartLog(output.text);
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
  std::string installation;
  if (!baselib::ThisInstallation(&installation)) {
    LogMessage(2, errno, "tikaserver/Convert/GetExecutablePath: Unable to get path to self");
    return adaptercommon::SetLastConversionError(AdapterErrorConversionFailed, "Unable to get path to self");
  }
  // A monitor holds its lock from its first moment, long before its server
  // answers; its server mostly runs, so the document goes at once and only
  // a port where nothing listens yet waits for the server. A failed probe
  // counts as "not running": starting a second monitor is harmless, it
  // gives way to the first. A monitor started here has been waited for.
  bool mayWait = true;
  if (KvoNamedLockIsHeld(baselib::MonitorLockName(installation).c_str()) != 1) {
    // A port that something else holds is refused before a monitor starts:
    // its server could not listen there either.
    if (ListenerProof first = ProveListener(installation); first.kind == Listener::Foreign)
      return RefuseListener(first);
    if (int rc = StartMonitor(installation); rc != 0) return rc;
    mayWait = false;
  }
  ListenerProof proof = ProveListener(installation);
  if (proof.kind == Listener::Own) {
    bool refused = false;
    int rc = SendDocument(record, withProperties, mayWait ? &refused : nullptr);
    if (!refused) return rc;
    // It went away between the proof and the connection: wait as below.
    proof = {Listener::None, ""};
  }
  if (proof.kind == Listener::Foreign) return RefuseListener(proof);
  if (!mayWait) return NoServer();
  switch (WaitForServer(installation, 0, nullptr, &proof)) {
    case WaitEnd::Up:
      return SendDocument(record, withProperties);
    case WaitEnd::Foreign:
      return RefuseListener(proof);
    default:
      return NoServer();
  }
}

}  // namespace restfilter
