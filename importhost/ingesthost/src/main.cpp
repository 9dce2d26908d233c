// ingesthost: imports of one data source from the command line, and the
// service that monitors one data source.
#include <signal.h>
#include <stdio.h>

#include <string>

#include "baselib/logging.h"
#include "baselib/sysinfo.h"
#include "conflocator/conf_locator.h"
#include "connectorbase/connector_api.h"
#include "import_run.h"
#include "options.h"
#include "service_host.h"

using namespace ingesthost;

int main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  KvoAddAccessRights();
  // A help option anywhere on the line prints the usage and exits before any other option is read.
  if (AnyHelpOption(argc, argv)) {
    fputs(UsageText(), stdout);
    return 0;
  }
  ImportOptions options;
  ParseOptions(options, argc, argv);
  if (options.configPath.empty()) {
    char path[4096];
    // Without -conf, vyr.conf is located from argv[0]; if it is not found, configPath stays empty.
    if (conflocator::GetConfFilePath(argv[0], "vyr.conf", path, sizeof path)) options.configPath = path;
  }
  // Installation and removal return before logging is set up, so they write only to the console.
  if (options.action != AdminAction::kNone) return InstallOrUninstall(options);

  SetupLogging(options);
  const char* dataSource = options.hasDataSource ? options.dataSource.c_str() : "(null)";
  if (options.service) {
    Logger_LogInfo(options.logger, "ingesthost", "Starting Orvoqel %d.%d-%d:%d import connector for %s", kVersion[0],
                   kVersion[1], kVersion[2], kVersion[3], dataSource);
  }
  // Reduces the job bits to one choice: none means new plus modified, and -list, then -active,
  // override all others. New with deleted is refused, and -deleted has already set the modified
  // bit.
  if (options.jobs == 0) {
    options.jobs = kJobNew | kJobModified;
  } else if (options.jobs & kJobList) {
    options.jobs = kJobList;
  } else if (options.jobs & kJobActive) {
    options.jobs = kJobActive;
  } else if ((options.jobs & kJobNew) && (options.jobs & kJobDeleted)) {
    fprintf(stderr, "ERROR: Job types -new and -deleted are mutually exclusive.\n");
    Logger_Delete(options.logger);
    return 1;
  }
  // Both paths end with the engine, if one was made, left in options.engine, so it is deleted once
  // here.
  int result = options.service ? RunAsService(options) : RunImport(options);

  if (VyrEngine* engine = options.engine.load()) {
    Logger_LogDebug(options.logger, "ingesthost", "Stopping VYR engine...");
    VyrEngine_Delete(engine);
    options.engine.store(nullptr);
    Logger_LogDebug(options.logger, "ingesthost", "VYR engine stopped");
  }
  if (options.service) {
    Logger_LogInfo(options.logger, "ingesthost", "Orvoqel %d.%d-%d:%d import connector service for %s stopped.",
                   kVersion[0], kVersion[1], kVersion[2], kVersion[3], dataSource);
  } else if (result == 0) {
    Logger_LogInfo(options.logger, "ingesthost", "Orvoqel %d.%d-%d:%d import connector succeeded.", kVersion[0],
                   kVersion[1], kVersion[2], kVersion[3]);
  } else {
    // Prefers the first cause noted during the run; the framework's last error is asked for only
    // when none was noted.
    std::string cause = FailureCause();
    if (cause.empty()) {
      char text[1024] = "";
      if (VyrGetLastError(text, sizeof text) >= 0) cause = text;
    }
    const std::string suffix = cause.empty() ? "" : " Cause: " + cause;
    const bool logged = options.logger != nullptr && Logger_GetLogLevel(options.logger) > 0;
    if (logged) {
      Logger_LogError(options.logger, "ingesthost", result,
                      "Orvoqel %d.%d-%d:%d import connector application failed with return code %d.%s", kVersion[0],
                      kVersion[1], kVersion[2], kVersion[3], result, suffix.c_str());
    }
    // The console always gets a line naming the cause: the log may be off,
    // in a file, or below the error level.
    const bool onConsole = logged && !options.logToFile && Logger_GetLogLevel(options.logger) >= 2;
    // loadFailureShown prevents a second error line when RunImport already printed the load
    // failure with its cause.
    if (!onConsole && !options.loadFailureShown) {
      fprintf(stderr, "ERROR: Orvoqel %d.%d-%d:%d import connector application failed with return code %d.%s\n",
              kVersion[0], kVersion[1], kVersion[2], kVersion[3], result, suffix.c_str());
    }
  }
  // The relay is detached before the logger is deleted, so no framework message reaches a freed
  // logger; the log file is closed last.
  VyrSetLogCallback(nullptr, 0, nullptr);
  Logger_Delete(options.logger);
  CloseLogFile(options);
  // A result of 300 exits with 44, and 256 exits with 1, so a failure never exits with 0.
  return ExitCodeOf(result);
}
