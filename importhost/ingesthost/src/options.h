// The record of one ingesthost invocation and its command line.
#ifndef INGESTHOST_OPTIONS_H
#define INGESTHOST_OPTIONS_H

#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include "baselib/logging.h"
#include "importdriver/import_engine.h"

namespace ingesthost {

enum JobBits : unsigned {
  kJobNew = 1,
  kJobModified = 2,
  kJobDeleted = 4,
  kJobList = 8,
  kJobActive = 16,
};

enum class AdminAction { kNone, kInstall, kUninstall };

struct ImportOptions {
  Logger* logger = nullptr;
  std::string logFile;  // empty: the console
  FILE* logStream = nullptr;
  bool logFileFailed = false;  // told on standard error; lines are dropped when opening failed
  int logToFile = 0;
  int headless = 0;
  // Set by the run's thread, read by the service's stop handler.
  std::atomic<VyrEngine*> engine{nullptr};
  std::string dataSource;
  bool hasDataSource = false;
  int service = 0;
  std::string configPath;
  unsigned jobs = 0;
  std::string inputItem;
  bool hasInputItem = false;

  AdminAction action = AdminAction::kNone;
  bool loadFailureShown = false;       // the load's error line, with its cause, is on standard error
  std::vector<std::string> arguments;  // the whole command line, argument 0 first
};

bool IsHelpOption(const char* argument);
bool AnyHelpOption(int argc, char** argv);
const char* UsageText();

// Reads the options (not the logging ones, see SetupLogging).
void ParseOptions(ImportOptions& options, int argc, char** argv);

// A failure code as a process exit code: the low 8 bits, or 1 where those are 0.
int ExitCodeOf(int code);

}  // namespace ingesthost

#endif
