#include "server_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baselib/process.h"
#include "baselib_internal/text_server_identity.h"
#include "foreign_port.h"
#include "server_launch.h"
#include "server_search.h"
#include "start_failure.h"

namespace watchsvc {
namespace {

volatile sig_atomic_t g_break = 0;

void OnBreak(int) {
  g_break = 1;
}

void InstallBreakHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// 0 with the pid, or 1 after logging why the server could not start.
int StartServer(Logger* logger, const MonitorSettings& settings, uint32_t* pid) {
  // A server could not listen there, and the user could not end the holder:
  // say so instead of starting one that fails.
  if (std::string advice = ForeignPortHolder(settings); !advice.empty()) {
    LogStartFailure(logger, "watchsvc", EADDRINUSE, "Unable to start the Tika server: %s", advice.c_str());
    return 1;
  }
  std::string jarDir = FindJarDirectory(logger);
  if (jarDir.empty()) return 1;
  std::string firstJar = ServerJar(jarDir);
  std::string secondJar = FindTikaServerJar(logger, jarDir);
  if (secondJar.empty()) return 1;
  // Without it the server ends at once with its main class not found, a
  // cause that is lost when the server's output goes nowhere.
  if (!CheckServerJar(logger, firstJar)) return 1;
  std::string java = FindJava(logger);
  if (java.empty()) return 1;

  std::vector<std::string> args = ServerArguments(java, firstJar, secondJar, settings, Logger_GetLogLevel(logger));
  std::string line = DisplayCommandLine(args);
  Logger_LogInfo(logger, "watchsvc", "%.*s", Logger_GetMaxPrecisionSz(LOG_LEVEL_INFO), line.c_str());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  // The server outlives whoever started us: it never reads our input, and
  // writes into our log (with -tty the console is the log), else nowhere.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    LogStartFailure(logger, "watchsvc", errno, "Failed to start tikaserver worker process. Unable to open /dev/null");
    return 1;
  }
  int log = Logger_GetLogFileno(logger);
  int output = settings.tty ? -1 : log >= 0 ? log : null;
  uint32_t rc = KvoExecArgv(argv.data(), 0, null, output, output, pid);
  close(null);
  if (rc != 0) {
    LogStartFailure(logger, "watchsvc", 2, "Failed to start tikaserver worker process.%s ",
                    strerror(static_cast<int>(rc)));
    return 1;
  }
  Logger_LogInfo(logger, "watchsvc", "Started tikaserver worker process (pid %d)", static_cast<int>(*pid));
  return 0;
}

}  // namespace

int StopServer(uint32_t pid) {
  constexpr int kGraceMilliseconds = 5000;
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return EINVAL;
  if (kill(static_cast<pid_t>(pid), SIGTERM) != 0) return errno;
  // -1 means the process is already gone (and reaped by its parent).
  if (KvoWaitProcess(pid, kGraceMilliseconds, nullptr) != 0) return 0;
  int rc = KvoKillProcess(pid);
  return rc == ESRCH ? 0 : rc;
}

int RunServerWorker(Logger* logger, const MonitorSettings& settings, const std::string& installation) {
  InstallBreakHandler();
  uint32_t pid = 0;
  int found = FindTikaServer(logger, installation);
  if (found >= 1) {
    Logger_LogInfo(logger, "watchsvc", "Existing java process found that runs the tika server (pid %d)", found);
    Logger_LogInfo(logger, "watchsvc", "Reuse possible - will not start a new java process.");
    pid = static_cast<uint32_t>(found);
  } else if (StartServer(logger, settings, &pid) != 0) {
    return 1;
  }
  // Whoever proves the port's listener looks at this process; without the
  // record it looks at every process, so the server is kept all the same.
  if (!baselib::WriteTextServerRecord(installation, pid))
    Logger_LogWarning(logger, "watchsvc", errno, "Unable to record the tika server's process id at \"%s\"",
                      baselib::TextServerRecordPath(installation).c_str());
  // The break flag is looked at once a second.
  while (KvoWaitProcess(pid, 1000, nullptr) == 0) {
    if (g_break != 0) {
      Logger_LogInfo(logger, "watchsvc", "Break flag set. Terminating tikaserver worker.");
      StopServer(pid);
    }
  }
  // Gone before the lock is, so that no record outlives its monitor.
  baselib::RemoveTextServerRecord(installation);
  Logger_LogInfo(logger, "watchsvc", "Exiting ");
  return 0;
}

}  // namespace watchsvc
