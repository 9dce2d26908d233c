// watchsvc: keeps one Tika server running for restfilter, holding the
// monitor's named lock for its whole run.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "baselib/logging.h"
#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib_internal/text_server_identity.h"
#include "conflocator/conf_locator.h"
#include "foreign_port.h"
#include "monitor_settings.h"
#include "server_search.h"
#include "server_worker.h"
#include "start_failure.h"

namespace watchsvc {
namespace {

// Only the server of this installation: another installation's, or a test
// run's, is not ours to end.
int KillRunningServer(const MonitorSettings& settings) {
  std::string installation;
  int pid = baselib::ThisInstallation(&installation) ? FindTikaServer(nullptr, installation) : 0;
  if (pid <= 0) {
    fprintf(stderr, "Orvoqel server for Apache Tika is not running.\n");
    // The server this user looks for may be another user's, which this
    // user can neither see nor end.
    if (std::string advice = ForeignPortHolder(settings); !advice.empty())
      fprintf(stderr, "A%s.\n", advice.c_str() + 1);
    return 1;
  }
  printf("Orvoqel server for Apache Tika is running (pid %d).\n", pid);
  int rc = StopServer(static_cast<uint32_t>(pid));
  if (rc != 0) {
    printf("Termination attempt failed (code %d)\n", rc);
    return 1;
  }
  printf("Terminated.\n");
  return 0;
}

Logger* OpenLog(const MonitorSettings& settings) {
  if (settings.tty) return Logger_New(settings.logLevel, nullptr, 1);
  char path[KVO_LOG_NAME_SIZE];
  const char* dir = settings.logDir.empty() ? nullptr : settings.logDir.c_str();
  if (CrtGetLogFileName(path, sizeof path, dir, "watchsvc", nullptr, 1, 0, 1) == nullptr) return nullptr;
  Logger* logger = Logger_New(settings.logLevel, path, 0);
  fflush(stdout);
  fflush(stderr);
  Logger_RedirectStdout(logger);
  Logger_RedirectStderr(logger);
  return logger;
}

}  // namespace
}  // namespace watchsvc

int main(int argc, char** argv) {
  watchsvc::MonitorSettings settings;
  char confDir[1024];
  if (conflocator::GetConfDirPath(argc > 0 ? argv[0] : "", confDir, sizeof confDir))
    watchsvc::ReadConfiguration(confDir, settings);
  watchsvc::ParseOptions(argc, argv, settings);
  if (settings.help) {
    fputs(watchsvc::kUsageText, stdout);
    return 0;
  }
  if (settings.kill) return watchsvc::KillRunningServer(settings);

  // Whoever started us may stop reading our output (restfilter does once
  // the server is up): a write then fails instead of ending the monitor.
  signal(SIGPIPE, SIG_IGN);
  std::string installation;
  if (!baselib::ThisInstallation(&installation)) {
    fprintf(stderr, "ERROR: Unable to get path to self\n");
    return 1;
  }
  // One lock per installation: each keeps its own server.
  KvoNamedLock* lock = nullptr;
  if (int rc = KvoNamedLockAcquire(baselib::MonitorLockName(installation).c_str(), &lock); rc != 0) {
    if (rc == EBUSY) {
      fprintf(stderr, "WARNING: The tika daemon is already running.\n");
      return 0;
    }
    fprintf(stderr, "ERROR: Unable to take the watchsvc lock: %s\n", strerror(rc));
    return 1;
  }

  // The starter's error stream, before the log takes it over: the cause of
  // a run that ends without a server goes there too, as the log may not
  // exist (log level 0) and the starter does not know its name.
  int starterErr = settings.tty ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  Logger* logger = watchsvc::OpenLog(settings);
  Logger_LogInfo(logger, "watchsvc", "Orvoqel monitor daemon for Apache Tika starts.");
  int result = watchsvc::RunServerWorker(logger, settings, installation);
  if (starterErr >= 0) {
    if (result != 0 && !watchsvc::LastStartFailure().empty()) {
      std::string line = "ERROR: " + watchsvc::LastStartFailure() + "\n";
      ssize_t ignored = write(starterErr, line.data(), line.size());
      (void)ignored;
    }
    close(starterErr);
  }
  KvoNamedLockRelease(lock);
  Logger_Delete(logger);
  return result < 0 ? 99 : result;
}
