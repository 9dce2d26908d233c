// Log lines of a run: a log file, the console, and as a service the event log.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "baselib/codepage.h"
#include "baselib/config.h"
#include "baselib/files.h"
#include "baselib/memory.h"
#include "baselib/strings.h"
#include "baselib_internal/log_at_level.h"
#include "connectorbase/connector_api.h"
#include "import_run.h"
#include "service_host.h"

namespace ingesthost {

namespace {

constexpr const char* kDefaultPrefix = "orvoqel_vyr";

std::mutex gCauseLock;
std::string gCause;

int ParseLevel(const char* text) {
  return static_cast<int>(strtol(text, nullptr, 10));
}

// A log file is never opened through a link, never truncates an existing
// file and is readable only by the owner's group.
FILE* OpenLogFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) close(fd);
  return stream;
}

// The run goes on without its log, but says so on standard error once.
void SayLogUnwritable(ImportOptions& options, const std::string& path, int error) {
  options.logFileFailed = true;
  fprintf(stderr, "ERROR: Unable to write log file \"%s\": %s\n", path.c_str(), strerror(error));
  fflush(stderr);
}

// Whether a log file can be made in directory; the reason when not.
int LogDirectoryError(const std::string& directory) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

void WriteConsole(const char* line) {
  char* converted = nullptr;
  int length = Utf8ToAcp(line, -1, 1, &converted);
  if (converted != nullptr && length > 0) {
    fputs(converted, stdout);
  } else {
    fputs(line, stdout);
  }
  KvoMemFree(converted);
  fflush(stdout);
}

}  // namespace

void SetupLogging(ImportOptions& options) {
  int level = 0;
  std::string directory;
  std::string prefix = kDefaultPrefix;
  if (Config* config = Config_Open(options.configPath.c_str())) {
    for (ConfigEntry* entry = config->first->first; entry != nullptr; entry = entry->next) {
      if (KvoStrNoCaseEquals(entry->key, "LogLevel")) {
        level = ParseLevel(entry->value);
      } else if (KvoStrNoCaseEquals(entry->key, "LogDir")) {
        if (options.logToFile) directory = entry->value;
      } else if (KvoStrNoCaseEquals(entry->key, "LogPrefix")) {
        prefix = entry->value;
      }
    }
    Config_Close(config);
  } else {
    FILE* probe = fopen(options.configPath.c_str(), "re");
    int error = probe == nullptr ? errno : 0;
    if (probe != nullptr) fclose(probe);
    NoteFailureCause("Cannot read the configuration file \"" + options.configPath + "\"" +
                     (error != 0 ? std::string(": ") + strerror(error) : std::string()));
  }
  std::string base = prefix + "import" + (options.service ? "_service" : "");
  if (base.size() > 255) base.resize(255);

  const std::vector<std::string>& args = options.arguments;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (options.logToFile && KvoStrNoCaseEquals(args[i].c_str(), "-logdir")) {
      directory = args[++i];
    } else if (KvoStrNoCaseEquals(args[i].c_str(), "-loglevel")) {
      level = ParseLevel(args[++i].c_str());
    }
  }

  std::string file;
  if (options.logToFile) {
    if (directory.empty()) {
      char temp[4096];
      if (KvoGetTempDir(temp, sizeof temp) == 0) directory = temp;
    }
    char name[KVO_LOG_NAME_SIZE];
    if (CrtGetLogFileName(name, sizeof name, directory.empty() ? nullptr : directory.c_str(), base.c_str(), "log", 1, 0,
                          1) != nullptr) {
      file = name;
    }
  }
  Logger* logger = level > 0 ? Logger_New(level, nullptr, 0) : nullptr;
  if (logger == nullptr) {
    // With logging off the relay still takes the errors, only to keep the cause.
    VyrSetLogCallback(VyrLogRelay, 2, nullptr);
    return;
  }
  options.logFile = file;
  options.logger = logger;
  if (options.logToFile) {
    const size_t slash = file.rfind('/');
    const std::string place = slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
    if (file.empty()) {
      SayLogUnwritable(options, directory + "/" + base, ENAMETOOLONG);
    } else if (int error = LogDirectoryError(place)) {
      SayLogUnwritable(options, file, error);
    }
  }
  Logger_SetCallback(logger, ImportLogLine, &options);
  VyrSetLogCallback(VyrLogRelay, level, logger);
}

void ImportLogLine(void* user, const char* line) {
  ImportOptions& options = *static_cast<ImportOptions*>(user);
  // An error line of the engine or the registry, as logged after its level.
  for (const char* level : {"  ERROR] ", "  FATAL] "}) {
    if (const char* at = strstr(line, level)) {
      std::string text = at + strlen(level);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      NoteFailureCause(text);
    }
  }
  // The run's thread and the background indexing thread both log; the file
  // is opened once.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (options.logToFile) {
    if (options.logStream == nullptr && !options.logFileFailed && !options.logFile.empty()) {
      options.logStream = OpenLogFile(options.logFile);
      if (options.logStream == nullptr) SayLogUnwritable(options, options.logFile, errno);
    }
    if (options.logStream != nullptr) {
      // Each line reaches the file at once, so a log that cannot grow (a
      // full disk) is told at its first line; the run goes on and tries
      // every later line again without another word.
      if (fputs(line, options.logStream) == EOF || fflush(options.logStream) != 0) {
        if (!options.logFileFailed) SayLogUnwritable(options, options.logFile, errno);
      }
    }
  } else if (!options.service) {
    WriteConsole(line);
  }
  if (options.service) ReportLogLineEvent(line);
}

void CloseLogFile(ImportOptions& options) {
  if (options.logStream == nullptr) return;
  if (fclose(options.logStream) != 0 && !options.logFileFailed) SayLogUnwritable(options, options.logFile, errno);
  options.logStream = nullptr;
}

void NoteFailureCause(const std::string& cause, bool replace) {
  std::lock_guard<std::mutex> hold(gCauseLock);
  if (gCause.empty() || replace) gCause = cause;
}

std::string FailureCause() {
  std::lock_guard<std::mutex> hold(gCauseLock);
  return gCause;
}

void VyrLogRelay(void* user, int level, int code, const char* text) {
  if ((level == 1 || level == 2) && text != nullptr && text[0] != '\0') NoteFailureCause(text);
  Logger* logger = static_cast<Logger*>(user);
  if (logger == nullptr) return;
  const char* context = "VyrImporter";
  const char* colon = strchr(text, ':');
  if (colon != nullptr && colon - text < 30) context = nullptr;
  baselib::logAtLevel(logger, context, level, code, text);
}

}  // namespace ingesthost
