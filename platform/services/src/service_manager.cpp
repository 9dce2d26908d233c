/*
 * Implements the service database and service lifecycle on top of the service_files helpers. A
 * service counts as existing only once its config file does, so CreateService writes the command,
 * the state directory and a stopped status first. StartService forks through a short-lived middle
 * process and records a start-pending status with the service's pid and start time. Only then does
 * it release the service through a pipe, and it learns of an exec failure through a close-on-exec
 * pipe. Every query rereads the status file, and a recorded process that is gone or has a
 * different start time reads as stopped. Inside the service, SetServiceStatus rewrites that file
 * and StartServiceDispatcher turns control signals into handler calls.
 */
#include "services/service_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "service_files.h"

namespace svc {

using namespace detail;

namespace {

constexpr const char* kConfigFile = "config";
constexpr const char* kCommandFile = "command";
constexpr const char* kStatusFile = "state/status";

// Config values are written one per line, so a CR or LF would add a line that ParseLines reads as
// a separate key.
bool SafeValue(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

// Splits at the first '=', so a value may itself hold '='. Lines without '=' are ignored, and of
// two equal keys the later one wins.
std::map<std::string, std::string> ParseLines(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

int PidFdOpen(long pid) {
  // Returns -1 with errno set when no such process exists.
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

// The process of a status is alive when a pidfd opens for it, it has not
// exited (the pidfd is not yet readable) and it is the process that was
// recorded (same start time).
bool IsAlive(long pid, unsigned long long startTime) {
  if (pid <= 0) return false;
  int fd = PidFdOpen(pid);
  if (fd < 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  // A pidfd turns readable once its process has exited; the zero timeout makes poll only check and
  // never wait. The start-time comparison then rejects a pid reused by another process.
  bool exited = poll(&p, 1, 0) > 0;
  close(fd);
  return !exited && ProcessStartTime(pid) == startTime;
}

// StartTime is stored next to the public fields because ServiceStatus has no member for it.
std::string FormatStatus(const ServiceStatus& status, unsigned long long startTime) {
  std::ostringstream out;
  out << "State=" << status.state << "\nPid=" << status.pid << "\nStartTime=" << startTime
      << "\nCheckPoint=" << status.checkPoint << "\nWaitHint=" << status.waitHint << "\nExitCode=" << status.exitCode
      << "\nServiceExitCode=" << status.serviceExitCode << "\nControlsAccepted=" << status.controlsAccepted << "\n";
  return out.str();
}

int WriteStatus(const std::string& name, const ServiceStatus& status, unsigned long long startTime) {
  return WriteFileAtomically(ServiceDir(name) + "/" + kStatusFile, FormatStatus(status, startTime), 0644);
}

int ReadStatus(const std::string& name, ServiceStatus& status, unsigned long long& startTime) {
  std::string text;
  int rc = ReadWholeFile(ServiceDir(name) + "/" + kStatusFile, text);
  if (rc != 0) return rc;
  auto values = ParseLines(text);
  // A missing key reads as 0: operator[] inserts an empty string, and strtoll of "" is 0.
  auto number = [&values](const char* key) { return strtoll(values[key].c_str(), nullptr, 10); };
  status.state = static_cast<int>(number("State"));
  status.pid = static_cast<long>(number("Pid"));
  status.checkPoint = static_cast<int>(number("CheckPoint"));
  status.waitHint = static_cast<int>(number("WaitHint"));
  status.exitCode = static_cast<int>(number("ExitCode"));
  status.serviceExitCode = static_cast<int>(number("ServiceExitCode"));
  status.controlsAccepted = static_cast<int>(number("ControlsAccepted"));
  startTime = strtoull(values["StartTime"].c_str(), nullptr, 10);
  return 0;
}

bool Exists(const std::string& name) {
  struct stat st;
  // The config file marks membership, not the directory, so a half-created service is not listed.
  return IsValidServiceName(name) && lstat((ServiceDir(name) + "/" + kConfigFile).c_str(), &st) == 0;
}

struct Account {
  bool switchTo = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

int ResolveAccount(const std::string& name, Account& account) {
  // An account is switched to only when one is configured and the caller's effective uid is 0;
  // otherwise the service runs as the caller. An unknown account gives ENOENT.
  if (name.empty() || geteuid() != 0) return 0;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return ENOENT;
  account.switchTo = true;
  account.uid = pw.pw_uid;
  account.gid = pw.pw_gid;
  int count = 64;
  account.groups.resize(static_cast<size_t>(count));
  // When 64 groups are too few, getgrouplist reports the needed count and the call is repeated
  // with that size.
  if (getgrouplist(pw.pw_name, pw.pw_gid, account.groups.data(), &count) < 0) {
    account.groups.resize(static_cast<size_t>(count));
    getgrouplist(pw.pw_name, pw.pw_gid, account.groups.data(), &count);
  }
  account.groups.resize(static_cast<size_t>(count));
  return 0;
}

bool ReadAll(int fd, void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, static_cast<char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file before size bytes returns false. StartService relies on this to tell a closed
    // pipe from one that carried data.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The service process: waits until its starter has recorded it, then runs
// the command detached from everything of the starter.
[[noreturn]] void RunServiceProcess(const std::vector<char*>& argv, const Account& account, int goFd, int execFd) {
  char go;
  // Returns on a byte or on end of file. The starter sends nothing and only closes its end, either
  // after recording the status or on failure.
  while (read(goFd, &go, 1) < 0 && errno == EINTR) {
  }
  int error = 0;
  int devnull = open("/dev/null", O_RDWR);
  if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0) error = errno;
  // Nothing of the starter's descriptors reaches the service.
  if (error == 0) syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  if (error == 0 && chdir("/") != 0) error = errno;
  if (error == 0 && account.switchTo) {
    // setgroups and setgid come before setuid, because after the uid drops they would fail.
    if (setgroups(account.groups.size(), account.groups.data()) != 0 || setgid(account.gid) != 0 ||
        setuid(account.uid) != 0) {
      error = errno;
    }
  }
  if (error == 0) {
    sigset_t none;
    sigemptyset(&none);
    // Clears the signal mask and dispositions inherited from the starter, for example the blocked
    // signals of a dispatcher that starts a service.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) signal(s, SIG_DFL);
    execv(argv[0], argv.data());
    error = errno;
  }
  // Reached only after a failure; the errno value goes to the starter. _exit skips the exit
  // handlers inherited from the starter.
  ssize_t ignored = write(execFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

int OpenServiceManager() {
  int rc = MakeDirectory(ServiceRoot(), 0755);
  if (rc == 0) rc = MakeDirectory(ServicesDir(), 0755);
  if (rc == 0 && access(ServicesDir().c_str(), W_OK) != 0) rc = errno;
  return rc;
}

int CreateService(const ServiceConfig& config) {
  // argv[0] must be an absolute path because execv does not search PATH.
  if (!IsValidServiceName(config.name) || config.command.empty() || config.command[0].empty() ||
      config.command[0][0] != '/' || !SafeValue(config.displayName) || !SafeValue(config.account) ||
      !SafeValue(config.startType)) {
    return EINVAL;
  }
  for (const std::string& dependency : config.dependencies) {
    if (!IsValidServiceName(dependency)) return EINVAL;
  }
  int rc = MakeDirectory(ServiceRoot(), 0755);
  if (rc == 0) rc = MakeDirectory(ServicesDir(), 0755);
  if (rc != 0) return rc;
  std::string dir = ServiceDir(config.name);
  // mkdir is the uniqueness check: a second service of the same name fails here with EEXIST.
  if (mkdir(dir.c_str(), 0755) != 0) return errno;
  std::string dependencies;
  for (const std::string& dependency : config.dependencies) {
    dependencies += (dependencies.empty() ? "" : ",") + dependency;
  }
  std::string text = "Name=" + config.name + "\nDisplayName=" + config.displayName +
                     "\nType=OwnProcess\nStartType=" + config.startType +
                     "\nErrorControl=Normal\nAccount=" + config.account + "\nDependencies=" + dependencies + "\n";
  std::string command;
  // Each argument ends with a NUL, so blanks inside arguments survive: {"/bin/x","-a b"} is stored
  // as "/bin/x\0-a b\0".
  for (const std::string& argument : config.command) command.append(argument).push_back('\0');
  ServiceStatus stopped;
  rc = WriteFileAtomically(dir + "/" + kCommandFile, command, 0644);
  if (rc == 0) rc = MakeDirectory(dir + "/state", 0755);
  if (rc == 0) rc = WriteStatus(config.name, stopped, 0);
  // The configuration last: a service is in the database once it is complete.
  if (rc == 0) rc = WriteFileAtomically(dir + "/" + kConfigFile, text, 0644);
  if (rc != 0) {
    std::error_code ignored;
    // Anything half-written is removed, so a failed create leaves no directory behind.
    std::filesystem::remove_all(dir, ignored);
  }
  return rc;
}

int DeleteService(const std::string& name) {
  if (!IsValidServiceName(name)) return EINVAL;
  if (!Exists(name)) return ENOENT;
  std::string dir = ServiceDir(name);
  // Out of the database first (one rename), then the files.
  std::string removed = ServicesDir() + "/.deleted-" + name;
  if (rename(dir.c_str(), removed.c_str()) != 0) return errno;
  std::error_code error;
  std::filesystem::remove_all(removed, error);
  return 0;
}

int QueryServiceConfig(const std::string& name, ServiceConfig& config) {
  if (!IsValidServiceName(name)) return EINVAL;
  std::string text;
  std::string command;
  int rc = ReadWholeFile(ServiceDir(name) + "/" + kConfigFile, text);
  if (rc == 0) rc = ReadWholeFile(ServiceDir(name) + "/" + kCommandFile, command);
  if (rc != 0) return rc;
  auto values = ParseLines(text);
  config = ServiceConfig();
  config.name = name;
  config.displayName = values["DisplayName"];
  config.account = values["Account"];
  config.startType = values["StartType"];
  std::istringstream dependencies(values["Dependencies"]);
  std::string dependency;
  while (std::getline(dependencies, dependency, ',')) {
    if (!dependency.empty()) config.dependencies.push_back(dependency);
  }
  size_t start = 0;
  // Only NUL-terminated arguments are taken, matching the way CreateService writes them.
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '\0') {
      config.command.push_back(command.substr(start, i - start));
      start = i + 1;
    }
  }
  return 0;
}

int EnumServices(std::vector<std::string>& names) {
  names.clear();
  std::error_code error;
  std::filesystem::directory_iterator it(ServicesDir(), error);
  // A missing services directory is an empty list, not an error.
  if (error) return error.value() == ENOENT ? 0 : error.value();
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (Exists(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  return 0;
}

int QueryServiceStatus(const std::string& name, ServiceStatus& status) {
  if (!IsValidServiceName(name)) return EINVAL;
  if (!Exists(name)) return ENOENT;
  unsigned long long startTime = 0;
  status = ServiceStatus();
  int rc = ReadStatus(name, status, startTime);
  if (rc != 0) return rc;
  // Only a service not recorded as stopped needs the liveness check.
  if (status.state != kStopped && !IsAlive(status.pid, startTime)) {
    // Gone without saying so: it ended abnormally.
    status.state = kStopped;
    status.checkPoint = 0;
    status.waitHint = 0;
    if (status.exitCode == 0) status.exitCode = 1067;  // the process terminated unexpectedly
  }
  return 0;
}

int StartService(const std::string& name) {
  ServiceStatus current;
  int rc = QueryServiceStatus(name, current);
  if (rc != 0) return rc;
  // Start pending and stop pending also return EALREADY.
  if (current.state != kStopped) return EALREADY;
  ServiceConfig config;
  rc = QueryServiceConfig(name, config);
  if (rc != 0) return rc;
  if (config.command.empty()) return ENOEXEC;
  Account account;
  rc = ResolveAccount(config.account, account);
  if (rc != 0) return rc;
  if (account.switchTo) {
    // The service writes its own status under the account.
    if (chown((ServiceDir(name) + "/state").c_str(), account.uid, account.gid) != 0) return errno;
    // Its events too: the account cannot make the log in the service root.
    rc = HandEventLogTo(name, account.uid, account.gid);
    if (rc != 0) return rc;
  }
  std::vector<char*> argv;
  for (std::string& argument : config.command) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // pidPipe carries the service's pid from the middle process, goPipe holds the service back until
  // its status is recorded, and execPipe brings back an exec failure.
  int pidPipe[2], goPipe[2], execPipe[2];
  if (pipe2(pidPipe, O_CLOEXEC) != 0) return errno;
  if (pipe2(goPipe, O_CLOEXEC) != 0) {
    rc = errno;
    close(pidPipe[0]);
    close(pidPipe[1]);
    return rc;
  }
  if (pipe2(execPipe, O_CLOEXEC) != 0) {
    rc = errno;
    for (int fd : {pidPipe[0], pidPipe[1], goPipe[0], goPipe[1]}) close(fd);
    return rc;
  }
  pid_t middle = fork();
  if (middle == 0) {
    // Own session; the service is the child of this short-lived process,
    // so it is nobody's child once this one ends.
    setsid();
    pid_t service = fork();
    if (service == 0) {
      close(goPipe[1]);
      RunServiceProcess(argv, account, goPipe[0], execPipe[1]);
    }
    ssize_t ignored = write(pidPipe[1], &service, sizeof service);
    (void)ignored;
    // The middle process exits at once and is reaped below, so the service loses its parent and
    // does not become a child of the caller.
    _exit(service > 0 ? 0 : 1);
  }
  close(pidPipe[1]);
  close(goPipe[0]);
  close(execPipe[1]);
  pid_t service = -1;
  bool gotPid = middle > 0 && ReadAll(pidPipe[0], &service, sizeof service) && service > 0;
  // errno is read before waitpid can change it. When the fork worked but no pid arrived, EAGAIN is
  // returned.
  int forkError = middle < 0 ? errno : EAGAIN;
  if (middle > 0) {
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(pidPipe[0]);
  if (!gotPid) {
    close(goPipe[1]);
    close(execPipe[0]);
    return forkError;
  }
  ServiceStatus pending;
  pending.state = kStartPending;
  pending.pid = service;
  pending.checkPoint = 1;
  pending.waitHint = 1000;
  // Recorded before the service is released, so its first SetServiceStatus cannot be overwritten
  // by this start-pending record.
  rc = WriteStatus(name, pending, ProcessStartTime(service));
  if (rc != 0) {
    // The service is still blocked on goPipe here, so it is killed before it has run anything of
    // its command.
    kill(service, SIGKILL);
    close(goPipe[1]);
    close(execPipe[0]);
    return rc;
  }
  close(goPipe[1]);  // lets the service go on
  int execError = 0;
  // Data arrives only when exec failed. A successful exec closes the write end through
  // close-on-exec, and ReadAll sees end of file.
  bool failed = ReadAll(execPipe[0], &execError, sizeof execError);
  close(execPipe[0]);
  if (failed) {
    ServiceStatus stopped;
    stopped.exitCode = execError;
    // The status goes back to stopped with the errno value as exit code; a failure of this write
    // is not reported.
    WriteStatus(name, stopped, 0);
    return execError != 0 ? execError : ENOEXEC;
  }
  return 0;
}

int ControlService(const std::string& name, int control) {
  ServiceStatus status;
  int rc = QueryServiceStatus(name, status);
  if (rc != 0) return rc;
  if (status.state == kStopped) return ENOTCONN;
  if (control == kControlInterrogate) return 0;
  if (control != kControlStop) return EINVAL;
  unsigned long long startTime = 0;
  ServiceStatus recorded;
  // QueryServiceStatus does not return the start time, so it is read again here.
  ReadStatus(name, recorded, startTime);
  int fd = PidFdOpen(status.pid);
  if (fd < 0) return ENOTCONN;
  // The pidfd pins the process: the start time checked now is that of the
  // process the signal goes to.
  if (ProcessStartTime(status.pid) != startTime) {
    close(fd);
    return ENOTCONN;
  }
  rc = static_cast<int>(syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0)) == 0 ? 0 : errno;
  close(fd);
  return rc;
}

int SetServiceStatus(const std::string& name, const ServiceStatus& status) {
  if (!IsValidServiceName(name)) return EINVAL;
  ServiceStatus own = status;
  own.pid = getpid();
  return WriteStatus(name, own, ProcessStartTime(own.pid));
}

int StartServiceDispatcher(const std::string& name, const std::function<void()>& serviceMain,
                           const std::function<void(int control)>& handler) {
  // Only a service in the database may dispatch.
  if (!Exists(name)) return ENOENT;
  sigset_t controls;
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGINT);
  sigaddset(&controls, SIGHUP);
  // Blocked before the service thread exists, so it inherits the mask and
  // every stop arrives here.
  pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  std::atomic<bool> done{false};
  // The worker captures done and the callbacks by reference; the join below keeps them alive until
  // it ends.
  std::thread worker([&] {
    serviceMain();
    done.store(true);
  });
  bool stopping = false;
  while (!done.load()) {
    struct timespec quarter = {0, 250 * 1000 * 1000};
    // Returns -1 on timeout, so the loop wakes every 250 ms to see whether serviceMain has
    // returned.
    int signal = sigtimedwait(&controls, nullptr, &quarter);
    // Checked again after the wait, so the handler is never called once serviceMain has returned.
    if (done.load()) break;
    // After the first control signal, every later wakeup calls the handler again, with or without
    // a new signal.
    if (signal > 0 || stopping) {
      stopping = true;
      handler(kControlStop);
    }
  }
  worker.join();
  return 0;
}

}  // namespace svc
