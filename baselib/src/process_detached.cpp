// Starting a program that outlives its starter, outside the starter's tree.
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baselib/process.h"
#include "baselib_internal/outer_temp_dir.h"
#include "program_resolve.h"

namespace {

// This process's environment, with the temporary directory of the
// installation in place of one that belongs to a single call.
std::vector<std::string> detachedEnvironment() {
  return baselib::EnvironmentWithTempDir(getenv(baselib::kOuterTempDirVariable), nullptr);
}

bool readFull(int fd, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void writeFull(int fd, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

// The program itself, in the grandchild: only async-signal-safe calls.
[[noreturn]] void execProgram(const char* path, char* const* argv, char* const* envp, const int streams[3],
                              int report) {
  for (int stream = 0; stream < 3; ++stream)
    if (dup2(streams[stream], stream) < 0) {
      int error = errno;
      writeFull(report, &error, sizeof error);
      _exit(127);
    }
  // Nothing but the standard streams reaches the program; the report pipe
  // stays open until the program runs.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv, envp);
  int error = errno;
  writeFull(report, &error, sizeof error);
  _exit(127);
}

}  // namespace

KVO_API uint32_t KvoExecDetached(const char* const* argv, int out, int err, uint32_t* pid) {
  if (pid != nullptr) *pid = 0;
  if (argv == nullptr || argv[0] == nullptr) return EINVAL;
  std::string path;
  if (int rc = baselib::resolveProgram(argv[0], path); rc != 0) return static_cast<uint32_t>(rc);

  // Everything the children use is made before the fork.
  std::vector<std::string> environment = detachedEnvironment();
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return static_cast<uint32_t>(errno);
  // Private copies from 3 up, so that given descriptors 0 to 2 survive the
  // redirection of the others.
  int given[3] = {-1, out, err};
  int streams[3] = {-1, -1, -1};
  uint32_t failure = 0;
  for (int stream = 0; stream < 3 && failure == 0; ++stream) {
    streams[stream] = fcntl(given[stream] >= 0 ? given[stream] : null, F_DUPFD_CLOEXEC, 3);
    if (streams[stream] < 0) failure = static_cast<uint32_t>(errno);
  }
  close(null);
  // Two pipes, one writer each, so that the two reports cannot interleave:
  // the go-between writes the program's id, the program a failed start's
  // error (and closes its end unwritten when it runs).
  int idPipe[2] = {-1, -1};
  int execPipe[2] = {-1, -1};
  if (failure == 0 && pipe2(idPipe, O_CLOEXEC) != 0) failure = static_cast<uint32_t>(errno);
  if (failure == 0 && pipe2(execPipe, O_CLOEXEC) != 0) failure = static_cast<uint32_t>(errno);
  pid_t middle = -1;
  if (failure == 0) {
    middle = fork();
    if (middle < 0) failure = static_cast<uint32_t>(errno);
  }
  if (middle == 0) {
    // The go-between: a new session, the program as its child, then gone,
    // so that the program's parent is no process of the starter's tree.
    close(idPipe[0]);
    close(execPipe[0]);
    setsid();
    pid_t program = fork();
    if (program == 0) {
      close(idPipe[1]);
      execProgram(path.c_str(), const_cast<char* const*>(argv), envp.data(), streams, execPipe[1]);
    }
    int32_t id = program > 0 ? static_cast<int32_t>(program) : -errno;
    writeFull(idPipe[1], &id, sizeof id);
    _exit(0);
  }
  for (int fd : streams)
    if (fd >= 0) close(fd);
  for (int fd : {idPipe[1], execPipe[1]})
    if (fd >= 0) close(fd);
  if (failure != 0) {
    for (int fd : {idPipe[0], execPipe[0]})
      if (fd >= 0) close(fd);
    return failure;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int32_t id = 0;
  if (!readFull(idPipe[0], &id, sizeof id)) id = -ECHILD;
  // A start that failed after the fork reports its error; a started
  // program closes the pipe without a word.
  int32_t execError = 0;
  if (id > 0 && readFull(execPipe[0], &execError, sizeof execError)) id = -execError;
  close(idPipe[0]);
  close(execPipe[0]);
  if (id <= 0) return static_cast<uint32_t>(-id);
  if (pid != nullptr) *pid = static_cast<uint32_t>(id);
  return 0;
}
