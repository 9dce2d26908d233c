/*
 * Hosts the import as a system service and installs or removes such services. As a service,
 * RunAsService stores the options and service name in process-wide state and starts the
 * dispatcher. The dispatcher calls ImportServiceMain for the run and ServiceControlHandler for
 * controls on its own thread; the two share the engine pointer and the last reported state.
 * Installing or uninstalling needs root; without it, the same command line is rerun through sudo,
 * with any password sent on a pipe. While a service runs, its log lines also go to the event log
 * through ReportLogLineEvent.
 */
#include "service_host.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "baselib/strings.h"
#include "import_run.h"
#include "services/event_log.h"
#include "services/service_manager.h"

// The environment handed unchanged to the elevated process.
extern char** environ;

namespace ingesthost {

namespace {

// Every service name is this prefix plus the data source ID; uninstalling without -datasource
// removes every service whose name starts with it.
constexpr const char* kServicePrefix = "ingesthost-";
constexpr uint32_t kEventInformation = 0x60020101;
constexpr uint32_t kEventWarning = 0xA0020201;
constexpr uint32_t kEventError = 0xE0020301;
// Wait hint reported while a stop is pending; StopServiceAndWait polls in steps derived from it.
constexpr int kStopWaitHint = 12000;
// Total milliseconds StopServiceAndWait waits for a stop before it returns kStopTimedOut.
constexpr int kStopTimeoutMs = 30000;
constexpr int kStopTimedOut = static_cast<int>(0x8001011F);

// ---- process-wide service state -------------------------------------------------
std::string g_serviceName;
// Set by RunAsService before the dispatcher starts, so both dispatcher callbacks can reach the
// options.
ImportOptions* g_options = nullptr;
std::mutex g_stateLock;
// The last state reported, repeated in answer to an interrogate control; guarded by g_stateLock.
int g_lastState = svc::kStopped;
// Read and written only in the control handler.
bool g_stopRequested = false;
// Written by ImportServiceMain and returned by RunAsService once the dispatcher has returned.
int g_runResult = 0;

std::string SystemText(int error) {
  return strerror(error);
}

void ReportServiceEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportServiceEvent(const char* format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Empty text, or an unset service name, sends nothing.
  if (text[0] == '\0' || g_serviceName.empty()) return;
  svc::ReportEvent(g_serviceName, svc::kEventInformation, kEventInformation, text);
}

// Builds a full status each time; stop is the only control it accepts. The lock makes the
// remembered state and the sent status change together, so an interrogate cannot repeat an older
// state.
void ReportStatus(int state, int checkPoint, int waitHint, int runResult = 0) {
  svc::ServiceStatus status;
  status.state = state;
  status.checkPoint = checkPoint;
  status.waitHint = waitHint;
  status.controlsAccepted = svc::kControlStop;
  status.serviceExitCode = runResult;
  // ERROR_SERVICE_SPECIFIC_ERROR: the run's own code is in serviceExitCode.
  status.exitCode = runResult != 0 ? 1066 : 0;
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_lastState = state;
  svc::SetServiceStatus(g_serviceName, status);
}

void ImportServiceMain() {
  ReportServiceEvent("Starting service");
  // Start pending and running are reported before the run, which lasts as long as the service;
  // stopped carries the run's result.
  ReportStatus(svc::kStartPending, 1, 1000);
  ReportStatus(svc::kRunning, 0, 0);
  g_runResult = RunImport(*g_options);
  ReportStatus(svc::kStopped, 0, 0, g_runResult);
}

// On the dispatcher's thread. A stop is repeated until the run has ended:
// the first one may come while the engine is still being created or loaded.
void ServiceControlHandler(int control) {
  // Answers with the last reported state without touching the engine.
  if (control == svc::kControlInterrogate) {
    int state;
    {
      std::lock_guard<std::mutex> hold(g_stateLock);
      state = g_lastState;
    }
    ReportStatus(state, 0, 0);
    return;
  }
  if (control != svc::kControlStop) return;
  VyrEngine* engine = g_options->engine.load();
  // A repeated stop only sets the break flag again, which reaches an engine created after the
  // first stop arrived.
  if (g_stopRequested) {
    if (engine != nullptr) VyrEngine_SetBreakFlag(engine);
    return;
  }
  g_stopRequested = true;
  ReportServiceEvent("Received STOP request");
  if (engine != nullptr) VyrEngine_SetBreakFlag(engine);
  ReportServiceEvent("Break flag set");
  // Stop pending is reported once, on the first stop, with kStopWaitHint as the expected time.
  ReportStatus(svc::kStopPending, 1, kStopWaitHint);
  ReportServiceEvent("Service stop is pending");
}

// ---- installation ------------------------------------------------------------------

struct Account {
  std::string user;
  std::string password;
  bool passwordGiven = false;
};

// "-username x", "-username=x" and the same for "-password"; "-password -"
// reads the password from standard input, so it is on no command line.
Account ReadAccount(const std::vector<std::string>& args) {
  Account account;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string* target = nullptr;
    std::string value;
    bool found = false;
    // Each argument is tried against both options; an argument matching neither is left alone.
    for (const char* option : {"-username", "-password"}) {
      size_t length = strlen(option);
      // The two options differ in their second character.
      bool isPassword = option[1] == 'p';
      if (KvoStrNoCaseEquals(arg.c_str(), option)) {
        if (i + 1 < args.size()) {
          value = args[++i];
          found = true;
        }
      } else if (arg.size() > length && arg[length] == '=' && KvoStrLenNoCaseEquals(arg.c_str(), option, (int)length)) {
        value = arg.substr(length + 1);
        found = true;
      } else {
        continue;
      }
      target = isPassword ? &account.password : &account.user;
      break;
    }
    if (!found || target == nullptr) continue;
    // Reads one line of standard input, at most 1023 bytes, and drops its line ending; at end of
    // input the password is empty.
    if (target == &account.password && value == "-") {
      char line[1024];
      value.clear();
      if (fgets(line, sizeof line, stdin) != nullptr) {
        value = line;
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      }
    }
    *target = value;
  }
  // An empty password counts as not given, so InstallService refuses a user without one.
  account.passwordGiven = !account.password.empty();
  return account;
}

std::string ProgramPath() {
  char path[4096];
  // readlink adds no terminator, so one byte is kept for it; a longer path comes back cut at 4095
  // bytes.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// sudo from the search path; only absolute directories count.
std::string FindSudo() {
  const char* path = getenv("PATH");
  if (path == nullptr) return "";
  std::string list = path;
  size_t start = 0;
  // Uses <= so a last entry that is empty is still visited. Empty and relative entries are
  // skipped, so sudo is never found relative to the current directory.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/sudo";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Runs the same command line as root through sudo and passes its exit
// status on. A password goes to the elevated process on a pipe.
int SelfElevate(const std::vector<std::string>& args) {
  std::string program = ProgramPath();
  if (program.empty()) {
    int error = errno != 0 ? errno : ENOENT;
    fprintf(stderr, "Error obtaining fully qualified path of ingesthost binary: %s\n", SystemText(error).c_str());
    return ExitCodeOf(error);
  }
  std::string sudo = FindSudo();
  if (sudo.empty()) {
    fprintf(stderr, "UAC self-elevation failed: %s\n", SystemText(ENOENT).c_str());
    return ExitCodeOf(ENOENT);
  }
  Account account = ReadAccount(args);
  // "--" ends sudo's own options, so none of ingesthost's arguments is read as one of sudo's.
  std::vector<std::string> childArgs = {sudo, "--", program};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Both forms of the password option are dropped, so the password is on no command line of the
    // child; when one was given, "-password -" is added back below.
    if (KvoStrNoCaseEquals(arg.c_str(), "-password")) {
      ++i;
      continue;
    }
    if (KvoStrLenNoCaseEquals(arg.c_str(), "-password=", 10)) continue;
    childArgs.push_back(arg);
  }
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (account.passwordGiven) {
    childArgs.push_back("-password");
    childArgs.push_back("-");
    // Both ends close on exec; the dup2 in the child gives the read end a new descriptor 0 that
    // stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      int error = errno;
      fprintf(stderr, "UAC self-elevation failed: %s\n", SystemText(error).c_str());
      return ExitCodeOf(error);
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  }
  std::vector<char*> argv;
  for (std::string& arg : childArgs) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, sudo.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its read end at once, so the child sees end of input once the write end is
  // closed.
  if (pipeFds[0] >= 0) close(pipeFds[0]);
  if (rc != 0) {
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    fprintf(stderr, "UAC self-elevation failed: %s\n", SystemText(rc).c_str());
    return ExitCodeOf(rc);
  }
  if (pipeFds[1] >= 0) {
    // One line ending in a newline, matching the single line ReadAccount reads from standard input
    // in the elevated run.
    std::string line = account.password + "\n";
    ssize_t ignored = write(pipeFds[1], line.data(), line.size());
    (void)ignored;
    close(pipeFds[1]);
  }
  int status = 0;
  // Retries the wait while a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal n gives 128 + n, as shells report it; SIGTERM, 15, gives 143.
  return ExitCodeOf(128 + WTERMSIG(status));
}

// Returns 0 once the service is stopped, a query's error code if a query fails, or kStopTimedOut
// after kStopTimeoutMs.
int StopServiceAndWait(const std::string& name) {
  auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  svc::ServiceStatus status;
  auto query = [&]() -> int {
    int rc = svc::QueryServiceStatus(name, status);
    if (rc != 0) {
      fprintf(stderr, "Failed to query the status of the service %s: %s\n", name.c_str(), SystemText(rc).c_str());
    }
    return rc;
  };
  // Waits up to ms for the state to change from stop pending (or running),
  // looking often so that a quick stop is not waited out.
  auto waitStopped = [&](long long ms) -> int {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (int rc = query()) return rc;
    } while (status.state != svc::kStopped && std::chrono::steady_clock::now() < until);
    return 0;
  };
  if (int rc = query()) return rc;
  if (status.state == svc::kStopped) return 0;
  // A stop already pending is waited out without sending another stop; if the state turns back to
  // running, the loop ends and a stop is sent.
  while (status.state == svc::kStopPending) {
    // Polls for a tenth of the service's hint, held between 1 and 10 seconds: a hint of 12000
    // gives 1200 ms, and a hint of 0 gives 1000.
    long long hint = std::min(10000, std::max(1000, status.waitHint / 10));
    if (int rc = waitStopped(hint)) return rc;
    if (status.state == svc::kStopped) return 0;
    if (elapsedMs() > kStopTimeoutMs) {
      fprintf(stderr, "Timed out waiting for service %s to stop.\n", name.c_str());
      return kStopTimedOut;
    }
  }
  int rc = svc::ControlService(name, svc::kControlStop);
  // ENOTCONN is not reported as a failure; the status is still polled below.
  if (rc != 0 && rc != ENOTCONN) {
    fprintf(stderr, "Error stopping service %s: %s\n", name.c_str(), SystemText(rc).c_str());
    return rc;
  }
  for (;;) {
    // Each wait lasts the service's latest hint, but at least 100 ms.
    if (int qrc = waitStopped(std::max(status.waitHint, 100))) return qrc;
    if (status.state == svc::kStopped) return 0;
    if (elapsedMs() > kStopTimeoutMs) {
      fprintf(stderr, "Timed out waiting for service %s to stop.\n", name.c_str());
      return kStopTimedOut;
    }
  }
}

// Returns 1 when the service cannot be opened or deleted. The result of the stop is not checked
// before deletion, and once the service is found its event source is unregistered in every case.
int RemoveService(const std::string& name) {
  svc::ServiceConfig config;
  int rc = svc::QueryServiceConfig(name, config);
  if (rc != 0) {
    fprintf(stderr, "WARNING: Unable to open service \"%s\": %s\n", name.c_str(), SystemText(rc).c_str());
    return 1;
  }
  StopServiceAndWait(name);
  int result = 0;
  rc = svc::DeleteService(name);
  if (rc != 0) {
    fprintf(stderr, "WARNING: Unable to remove service \"%s\": %s\n", name.c_str(), SystemText(rc).c_str());
    result = 1;
  }
  rc = svc::DeregisterEventSource(name);
  if (rc != 0) fprintf(stderr, "Unable to unregister as event logger: %s\n", SystemText(rc).c_str());
  printf("Service \"%s\" uninstalled\n", name.c_str());
  return result;
}

int UninstallServices(const ImportOptions& options) {
  int rc = svc::OpenServiceManager();
  if (rc != 0) {
    fprintf(stderr, "Error accessing the service control manager: %s\n", SystemText(rc).c_str());
    return -1;
  }
  // With a data source, only its service is removed; without one, every service carrying the
  // prefix is removed.
  if (!options.dataSource.empty()) {
    std::string name = ServiceNameFor(options.dataSource);
    if (name.empty()) {
      fprintf(stderr, "WARNING: Unable to open service \"%s%s\": %s\n", kServicePrefix, options.dataSource.c_str(),
              SystemText(EINVAL).c_str());
      return 1;
    }
    return RemoveService(name);
  }
  std::vector<std::string> names;
  rc = svc::EnumServices(names);
  if (rc != 0) {
    fprintf(stderr, "Error enumerating services: %s\n", SystemText(rc).c_str());
    return rc;
  }
  int result = 0;
  for (const std::string& name : names) {
    // The result ends as that of the last removal; earlier warnings reach only standard error.
    if (name.compare(0, strlen(kServicePrefix), kServicePrefix) == 0) result = RemoveService(name);
  }
  return result;
}

// "DOMAIN/USERNAME" and "DOMAIN\USERNAME" name the local account USERNAME.
std::string LocalAccountName(const std::string& user) {
  // Cuts at the last separator of either kind; a name with none is returned as it is.
  size_t cut = user.find_last_of("/\\");
  return cut == std::string::npos ? user : user.substr(cut + 1);
}

bool AccountExists(const std::string& user) {
  struct passwd pw;
  struct passwd* found = nullptr;
  // Holds the entry's strings. If the buffer is too small, getpwnam_r fails, and that counts here
  // as no such account.
  std::vector<char> buffer(16384);
  return getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

int InstallService(const ImportOptions& options) {
  // Each check runs before anything is created: the data source, the service name, the service
  // manager, then the account.
  if (options.dataSource.empty()) {
    fprintf(stderr, "No data source ID specified\n");
    return -1;
  }
  std::string name = ServiceNameFor(options.dataSource);
  if (name.empty()) {
    fprintf(stderr, "Invalid data source ID \"%s\": only letters, digits, '.', '_' and '-' can name a service\n",
            options.dataSource.c_str());
    return -1;
  }
  int rc = svc::OpenServiceManager();
  if (rc != 0) {
    fprintf(stderr, "Error accessing the service control manager: %s\n", SystemText(rc).c_str());
    return -1;
  }
  std::string program = ProgramPath();
  svc::ServiceConfig config;
  config.name = name;
  config.displayName = "Orvo import connector for " + options.dataSource;
  // The service reruns this program as a daemon for the same data source. Only -logdir and
  // -loglevel, with their values, are copied from the installing command line, in this spelling.
  config.command = {program, "-active", "-headless", "-daemon", "-datasource", options.dataSource};
  const std::vector<std::string>& args = options.arguments;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (KvoStrNoCaseEquals(args[i].c_str(), "-logdir") || KvoStrNoCaseEquals(args[i].c_str(), "-loglevel")) {
      config.command.push_back(KvoStrNoCaseEquals(args[i].c_str(), "-logdir") ? "-logdir" : "-loglevel");
      config.command.push_back(args[++i]);
    }
  }
  Account account = ReadAccount(args);
  // A user and a password must come together or not at all.
  if (!account.user.empty() && !account.passwordGiven) {
    fprintf(stderr, "Error: password not specified\n");
    return -1;
  }
  if (account.user.empty() && account.passwordGiven) {
    fprintf(stderr, "Error: username not specified\n");
    return -1;
  }
  // The password proves nothing here: root switches to the account without
  // it. It is neither kept nor passed on.
  if (!account.user.empty()) {
    config.account = LocalAccountName(account.user);
    if (!AccountExists(config.account)) {
      fprintf(stderr, "Error creating service : The account name is invalid or does not exist: %s\n",
              account.user.c_str());
      return -1;
    }
  }
  config.dependencies = {"Zerev"};
  rc = svc::CreateService(config);
  if (rc != 0) {
    fprintf(stderr, "Error creating service : %s\n", SystemText(rc).c_str());
    return -1;
  }
  if (svc::StartService(name) != 0) fprintf(stderr, "WARNING: Service %s failed to start\n", name.c_str());
  rc = svc::RegisterEventSource(name, program, 7);
  if (rc != 0) fprintf(stderr, "Unable to register as event logger: %.199s\n", SystemText(rc).c_str());
  printf("Service \"%s\" installed\n", name.c_str());
  // EALREADY from this start is not reported as a failure.
  rc = svc::StartService(name);
  if (rc == 0) {
    printf("Service \"%s\" started\n", name.c_str());
  } else if (rc != EALREADY) {
    fprintf(stderr, "Service %s failed to start\n", name.c_str());
  }
  return 0;
}

// Raw mode, with no line buffering, no echo and one byte at a time, lets any single key continue.
// Without terminal settings on descriptor 0, it reads one byte as it comes.
void WaitForKey() {
  printf("\nPress any key to continue...");
  fflush(stdout);
  struct termios saved;
  bool raw = tcgetattr(0, &saved) == 0;
  if (raw) {
    struct termios single = saved;
    single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &single);
  }
  char key;
  ssize_t ignored = read(0, &key, 1);
  (void)ignored;
  // The saved settings are restored, so the terminal is not left without echo.
  if (raw) tcsetattr(0, TCSANOW, &saved);
  printf("\n");
}

}  // namespace

std::string ServiceNameFor(const std::string& dataSource) {
  std::string name = kServicePrefix + dataSource;
  // An empty string marks an invalid name; callers test for it instead of an error code.
  return svc::IsValidServiceName(name) ? name : "";
}

int InstallOrUninstall(ImportOptions& options) {
  // Without root, the whole command line is rerun under sudo and its exit status returned; the
  // elevated run then takes the branch below.
  if (geteuid() != 0) return SelfElevate(options.arguments);
  int rc = options.action == AdminAction::kInstall ? InstallService(options) : UninstallServices(options);
  fflush(stdout);
  // Keeps the window of a step-up readable; never waits without a terminal.
  if (!options.headless && isatty(0) && isatty(1)) WaitForKey();
  // A negative result, used for setup errors, becomes exit code 1; any other goes through
  // ExitCodeOf.
  return rc < 0 ? 1 : ExitCodeOf(rc);
}

int RunAsService(ImportOptions& options) {
  g_options = &options;
  g_serviceName = ServiceNameFor(options.dataSource);
  // An invalid name fails with EINVAL before the dispatcher starts. Otherwise the result is
  // g_runResult as ImportServiceMain left it when the dispatcher returned.
  int rc = g_serviceName.empty() ? EINVAL
                                 : svc::StartServiceDispatcher(g_serviceName, ImportServiceMain, ServiceControlHandler);
  if (rc != 0) {
    Logger_LogFatalError(options.logger, "ingesthost", rc, "Error starting the service control dispatcher: %s\n",
                         SystemText(rc).c_str());
    return rc;
  }
  return g_runResult;
}

void ReportLogLineEvent(const char* line) {
  // Empty until RunAsService sets it, so lines logged before that are not reported.
  if (g_serviceName.empty()) return;
  uint32_t id = kEventInformation;
  int type = svc::kEventInformation;
  // Severity is taken from substrings anywhere in the line, errors first: a line containing both
  // ERROR and WARN is reported as an error.
  if (strstr(line, "ERROR") != nullptr || strstr(line, "FATAL") != nullptr) {
    id = kEventError;
    type = svc::kEventError;
  } else if (strstr(line, "WARN") != nullptr) {
    id = kEventWarning;
    type = svc::kEventWarning;
  }
  svc::ReportEvent(g_serviceName, type, id, line);
}

}  // namespace ingesthost
