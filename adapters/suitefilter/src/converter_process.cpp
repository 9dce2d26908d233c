// One converter run: started from an argument vector in its own process
// group, with a private HOME and TMPDIR and its output in a log file, waited
// for with a time and a memory limit, and its whole tree killed afterwards.
// The spawn lives here, not in baselib's start: the first process is waited
// for without being reaped, so its group id stays this run's until the tree
// is killed, where baselib's start reaps its children itself.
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

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/process.h"
#include "baselib_internal/office_pipes.h"
#include "conversion_steps.h"

extern char** environ;

using adaptercommon::LogMessage;

namespace officeconv {
namespace {

// How often the converter's memory is looked at while it runs.
constexpr int kMemoryCheckMs = 100;
constexpr size_t kMaxRelayedOutput = 65536;

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// The environment of this process with HOME and TMPDIR replaced (the
// converter's temporary files then go with the work directory) and added
// entries in place of those of the same name.
std::vector<std::string> ChildEnvironment(const RunPaths& paths, const std::vector<std::string>& added) {
  std::vector<std::string> own = {"HOME=" + paths.home, "TMPDIR=" + paths.temp};
  own.insert(own.end(), added.begin(), added.end());
  std::set<std::string> replaced;
  for (const std::string& entry : own) replaced.insert(NameOf(entry));
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (replaced.count(NameOf(*entry)) == 0) result.emplace_back(*entry);
  result.insert(result.end(), own.begin(), own.end());
  return result;
}

// The processes of group pgid, from /proc.
std::vector<pid_t> GroupMembers(pid_t pgid) {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* f = fopen(path, "re");
    if (f == nullptr) continue;
    char line[1024];
    bool ok = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    // The name in parentheses may hold anything: read after the last ")".
    const char* close = ok ? strrchr(line, ')') : nullptr;
    char state = 0;
    int parent = 0, group = 0;
    if (close != nullptr && sscanf(close + 1, " %c %d %d", &state, &parent, &group) == 3 && group == pgid &&
        state != 'Z')
      members.push_back(static_cast<pid_t>(atoi(entry->d_name)));
  }
  closedir(proc);
  return members;
}

// Resident memory of the group in MB.
long GroupResidentMb(pid_t pgid) {
  const long page = sysconf(_SC_PAGESIZE);
  long long bytes = 0;
  for (pid_t member : GroupMembers(pgid)) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(member));
    FILE* f = fopen(path, "re");
    if (f == nullptr) continue;
    long size = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &size, &resident) == 2) bytes += static_cast<long long>(resident) * page;
    fclose(f);
  }
  return static_cast<long>(bytes / (1024 * 1024));
}

// LibreOffice's single-instance sockets that the group holds outside the
// work directory. They are looked for while the run goes on: one that
// crashes leaves its socket behind with no process left to find it by.
void NotePipeSockets(pid_t pgid, const std::string& workspace, std::set<std::string>* pipes) {
  for (const std::string& path : baselib::OfficePipesOf(GroupMembers(pgid), workspace)) pipes->insert(path);
}

// The kill is over when no process of the group is left (the unreaped
// leader keeps the group id ours until then).
void AwaitGroupEnd(pid_t pgid) {
  constexpr int64_t kLimitMs = 10000;
  const int64_t deadline = NowMs() + kLimitMs;
  for (;;) {
    std::vector<pid_t> members = GroupMembers(pgid);
    if (members.empty() || (members.size() == 1 && members[0] == pgid) || NowMs() >= deadline) return;
    struct timespec pause = {0, 2000000L};
    nanosleep(&pause, nullptr);
  }
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

int Spawn(std::vector<std::string> argv, std::vector<std::string> env, int logFd, pid_t* pid) {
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

enum class WaitResult { Ended, TimeUp, MemoryExceeded, Failed };

// Waits for the first process (left unreaped, so its group id stays taken)
// up to timeoutMs, looking at the group's memory now and then and noting its
// office sockets in *pipes until some are found. Failed: it cannot be waited
// for (errno set).
WaitResult WaitEnded(pid_t pid, int timeoutMs, int memoryLimitMb, long* usedMb, const std::string& workspace,
                     std::set<std::string>* pipes) {
  int64_t deadline = NowMs() + timeoutMs;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  WaitResult result = WaitResult::TimeUp;
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      result = WaitResult::Failed;
      break;
    }
    if (info.si_pid == pid) {
      result = WaitResult::Ended;
      break;
    }
    if (pipes->empty()) NotePipeSockets(pid, workspace, pipes);
    if (memoryLimitMb > 0) {
      *usedMb = GroupResidentMb(pid);
      if (*usedMb > memoryLimitMb) {
        result = WaitResult::MemoryExceeded;
        break;
      }
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    int pause = static_cast<int>(left < kMemoryCheckMs ? left : kMemoryCheckMs);
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, pause);
    } else {
      struct timespec wait = {0, pause * 1000000L};
      nanosleep(&wait, nullptr);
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
                          const std::vector<std::string>& environment, const RunPaths& paths,
                          const std::string& logPath, int timeoutMs, int memoryLimitMb, bool* started) {
  *started = false;
  PendingError pending;
  int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  pid_t pid = 0;
  int rc = logFd < 0 ? errno : Spawn(argv, ChildEnvironment(paths, environment), logFd, &pid);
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

  long usedMb = 0;
  std::set<std::string> pipes;
  WaitResult ended = WaitEnded(pid, timeoutMs, memoryLimitMb, &usedMb, paths.workspace, &pipes);
  if (ended == WaitResult::Failed) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: wait error: %s", flavor.prefix, strerror(errno));
    LogMessage(2, AdapterErrorConversionFailed, "%s: Non-existing %s child process", flavor.prefix, flavor.converter);
    pending.code = AdapterErrorConversionFailed;
    pending.text = std::string("Non-existing ") + flavor.converter + " child process";
  } else if (ended == WaitResult::TimeUp) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: Timeout waiting for %s to complete", flavor.prefix,
               flavor.converter);
    pending.code = AdapterErrorConversionFailed;
    pending.text = std::string("Timeout waiting for ") + flavor.converter + " to complete";
  } else if (ended == WaitResult::MemoryExceeded) {
    char text[256];
    snprintf(text, sizeof text,
             "The %s child process used %ld MB of memory, more than the limit of %d MB (MemoryLimitMB)",
             flavor.converter, usedMb, memoryLimitMb);
    LogMessage(2, AdapterErrorConversionFailed, "%s: %s", flavor.prefix, text);
    pending.code = AdapterErrorConversionFailed;
    pending.text = text;
    pending.hard = true;
  }
  // The whole tree goes: killing the first process alone would leave the
  // real converter running. Its descendants are found while the unreaped
  // first process is still their ancestor; what left the tree is still in
  // the group, whose id the unreaped leader keeps ours.
  NotePipeSockets(pid, paths.workspace, &pipes);
  KvoKillProcessTree(static_cast<uint32_t>(pid));
  kill(-pid, SIGKILL);
  AwaitGroupEnd(pid);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  baselib::RemoveOfficePipes(std::vector<std::string>(pipes.begin(), pipes.end()));
  RelayOutput(flavor, logPath);
  return pending;
}

}  // namespace officeconv
