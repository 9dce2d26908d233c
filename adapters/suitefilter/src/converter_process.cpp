// One converter run: started from an argument vector in its own process
// group, with a private HOME and its output in a log file, waited for with a
// time limit, and its whole group killed afterwards. baselib's start has no
// environment override, so the spawn lives here.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "adaptercommon/adapter_skeleton.h"
#include "conversion_steps.h"

extern char** environ;

using adaptercommon::LogMessage;

namespace officeconv {
namespace {

constexpr int kPollFallbackMs = 10;
constexpr size_t kMaxRelayedOutput = 65536;

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The environment of this process with HOME replaced.
std::vector<std::string> ChildEnvironment(const std::string& home) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (strncmp(*entry, "HOME=", 5) != 0) result.emplace_back(*entry);
  result.push_back("HOME=" + home);
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

int Spawn(std::vector<std::string> argv, const std::string& home, int logFd, pid_t* pid) {
  std::vector<std::string> env = ChildEnvironment(home);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, logFd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, logFd, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawn(pid, argvPointers[0], &actions, &attr, argvPointers.data(), envPointers.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// 1 ended (left unreaped, so its group id stays taken), 0 time is up, -1 it
// cannot be waited for (errno set).
int WaitEnded(pid_t pid, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int result = 0;
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      result = -1;
      break;
    }
    if (info.si_pid == pid) {
      result = 1;
      break;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      struct timespec pause = {0, kPollFallbackMs * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  int saved = errno;
  if (pidfd >= 0) close(pidfd);
  errno = saved;
  return result;
}

void RelayOutput(const ConverterFlavor& flavor, const std::string& logPath) {
  if (!adaptercommon::LogEnabled(5)) return;
  std::ifstream in(logPath, std::ios::binary);
  std::string line;
  size_t total = 0;
  while (total < kMaxRelayedOutput && std::getline(in, line)) {
    total += line.size() + 1;
    if (!line.empty()) LogMessage(5, 0, "%s: %s output: %s", flavor.prefix, flavor.converter, line.c_str());
  }
}

}  // namespace

PendingError RunConverter(const ConverterFlavor& flavor, const std::vector<std::string>& argv,
                          const RunPaths& paths, const std::string& logPath, int timeoutMs, bool* started) {
  *started = false;
  PendingError pending;
  int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  pid_t pid = 0;
  int rc = logFd < 0 ? errno : Spawn(argv, paths.home, logFd, &pid);
  if (logFd >= 0) close(logFd);
  if (rc != 0) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to execute %s child process.", flavor.prefix,
               flavor.converter);
    LogMessage(5, 0, "%s: %s: %s", flavor.prefix, argv[0].c_str(), strerror(rc));
    pending.code = AdapterErrorConversionFailed;
    pending.text = std::string("Unable to execute ") + flavor.converter + " child process.";
    return pending;
  }
  *started = true;

  int ended = WaitEnded(pid, timeoutMs);
  if (ended < 0) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: wait error: %s", flavor.prefix, strerror(errno));
    LogMessage(2, AdapterErrorConversionFailed, "%s: Non-existing %s child process", flavor.prefix, flavor.converter);
    pending.code = AdapterErrorConversionFailed;
    pending.text = std::string("Non-existing ") + flavor.converter + " child process";
  } else if (ended == 0) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: Timeout waiting for %s to complete", flavor.prefix,
               flavor.converter);
    pending.code = AdapterErrorConversionFailed;
    pending.text = std::string("Timeout waiting for ") + flavor.converter + " to complete";
  }
  // The whole group goes: killing the first process alone would leave the
  // real converter running. The unreaped leader keeps the group id ours.
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  RelayOutput(flavor, logPath);
  return pending;
}

}  // namespace officeconv
