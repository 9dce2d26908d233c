// Starting programs from an argument vector or one command line.
#include "baselib/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "child_table.h"
#include "program_resolve.h"

// environ is the environment used when KvoExecArgvEnv gets no envp.
extern char** environ;

namespace {

// Private copies (close-on-exec, from 3 up) of the descriptors to redirect,
// so that swapped or overlapping descriptors reach the right stream.
class StreamCopies {
public:
  StreamCopies() = default;
  StreamCopies(const StreamCopies&) = delete;
  StreamCopies& operator=(const StreamCopies&) = delete;
  ~StreamCopies() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  // -1 leaves the stream as the child inherits it, and any other negative value is EBADF. Because
  // copies are numbered 3 or higher, a swap such as out=2, err=1 still lands each stream
  // correctly.
  int copy(int stream, int fd) {
    if (fd == -1) return 0;
    if (fd < 0) return EBADF;
    fds_[stream] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return fds_[stream] < 0 ? errno : 0;
  }
  int fd(int stream) const { return fds_[stream]; }

private:
  int fds_[3] = {-1, -1, -1};
};

// The posix_spawn calls return error numbers directly, and the first failure skips every later
// step. The copies close when streams goes out of scope after the spawn.
int spawnChild(const std::string& path, const char* const* argv, char* const* envp, int in, int out, int err,
               pid_t* pid) {
  StreamCopies streams;
  int given[3] = {in, out, err};
  for (int stream = 0; stream < 3; ++stream)
    if (int rc = streams.copy(stream, given[stream]); rc != 0) return rc;

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = 0;
  for (int stream = 0; stream < 3 && rc == 0; ++stream)
    if (streams.fd(stream) >= 0) rc = posix_spawn_file_actions_adddup2(&actions, streams.fd(stream), stream);
  // Nothing but the standard streams reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Its own process group, so that a tree kill can take the whole group;
  // default signal handling and an empty mask whatever this process uses.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // pgroup 0 makes the child's process group id equal to its own pid.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  // The full set resets the handler of every signal to its default in the child.
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawn(pid, path.c_str(), &actions, &attr, const_cast<char* const*>(argv), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

uint32_t execCommandLine(const char* cmdline, int wait, int in, int out, int err, uint32_t* pid) {
  if (pid != nullptr) *pid = 0;
  int argc = 0;
  char** argv = nullptr;
  // A line that cannot be split returns EINVAL; argv is freed after the start whatever the result.
  if (KvoSplitCommandLine(cmdline, &argc, &argv) != 0) return EINVAL;
  uint32_t result = KvoExecArgv(argv, wait, in, out, err, pid);
  KvoFreeArgv(argv);
  return result;
}

}  // namespace

KVO_API uint32_t KvoExecArgv(const char* const* argv, int wait, int in, int out, int err, uint32_t* pid) {
  return KvoExecArgvEnv(argv, nullptr, wait, in, out, err, pid);
}

KVO_API uint32_t KvoExecArgvEnv(const char* const* argv, const char* const* envp, int wait, int in, int out, int err,
                                uint32_t* pid) {
  if (pid != nullptr) *pid = 0;
  if (argv == nullptr || argv[0] == nullptr) return EINVAL;
  std::string path;
  if (int rc = baselib::resolveProgram(argv[0], path); rc != 0) return static_cast<uint32_t>(rc);
  pid_t child = 0;
  char* const* environment = envp != nullptr ? const_cast<char* const*>(envp) : environ;
  if (int rc = spawnChild(path, argv, environment, in, out, err, &child); rc != 0) return static_cast<uint32_t>(rc);
  // The child is registered in the child table, so later signals and waits go through that table.
  if (int rc = baselib::children::track(child); rc != 0) return static_cast<uint32_t>(rc);
  uint32_t result = 0;
  // Without wait the result is 0; with it, the result is whatever children::wait stores, and *pid
  // is set only after that wait returns.
  if (wait != 0) baselib::children::wait(child, -1, &result);
  if (pid != nullptr) *pid = static_cast<uint32_t>(child);
  return result;
}

KVO_API uint32_t KvoExec(const char* cmdline, int wait) {
  return execCommandLine(cmdline, wait, -1, -1, -1, nullptr);
}

KVO_API uint32_t KvoExecP(const char* cmdline, int wait, uint32_t* pid) {
  return execCommandLine(cmdline, wait, -1, -1, -1, pid);
}

KVO_API uint32_t KvoExecPR(const char* cmdline, int wait, int in, int out, int err, uint32_t* pid) {
  return execCommandLine(cmdline, wait, in, out, err, pid);
}

// Without windows there is nothing to show or hide.
KVO_API uint32_t KvoExecWP(const char* cmdline, int wait, int /*show*/, uint32_t* pid) {
  // show is ignored, so this behaves as KvoExecP.
  return execCommandLine(cmdline, wait, -1, -1, -1, pid);
}
