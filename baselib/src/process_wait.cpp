// Waiting for a process to end.
#include "baselib/process.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "child_table.h"

namespace {

// Debian 12's <sys/pidfd.h> lacks C linkage for C++, so call the kernel directly.
int openPidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A process that this one did not start: wait on a pidfd. Its exit code is
// only known when it is an unreaped child of ours; otherwise 0 is stored.
int waitForeign(pid_t pid, int timeoutMs, uint32_t* exitCode) {
  int fd = openPidfd(pid);
  if (fd < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int ready;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    struct pollfd p = {fd, POLLIN, 0};
    ready = poll(&p, 1, wait);
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready <= 0) {
    close(fd);
    return 0;
  }
  if (exitCode != nullptr) {
    *exitCode = 0;
    siginfo_t info{};
    if (waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      *exitCode = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status) : 0xFFFFFFFFu;
  }
  close(fd);
  return 1;
}

}  // namespace

KVO_API int KvoWaitProcess(uint32_t pid, int timeoutMs, uint32_t* exitCode) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return -1;
  auto id = static_cast<pid_t>(pid);
  switch (baselib::children::wait(id, timeoutMs, exitCode)) {
    case baselib::children::WaitResult::Ended:
      return 1;
    case baselib::children::WaitResult::TimedOut:
      return 0;
    case baselib::children::WaitResult::NotStarted:
      break;
  }
  return waitForeign(id, timeoutMs, exitCode);
}
