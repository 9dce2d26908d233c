#include "runnercommon/caller_watch.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "baselib/logging.h"
#include "baselib/process.h"
#include "baselib_internal/cross_process_names.h"
#include "baselib_internal/office_pipes.h"
#include "baselib_internal/outer_temp_dir.h"

namespace runnercommon {
namespace {

constexpr char kContext[] = "CallerWatch";

// Never destroyed: a run that ends without ending the link must not end in
// the destructor of a thread still joinable.
std::thread* g_watch = nullptr;
int g_stop = -1;

// The temporary directory of this process when the caller made it for this
// call alone (it is then this run's to remove); else "".
std::string CallTempDir() {
  const std::string dir = baselib::ProcessTempDir();
  const std::string base = dir.substr(dir.rfind('/') + 1);
  struct stat st;
  if (base.rfind(baselib::kCallTempDirPrefix, 0) != 0 || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid())
    return {};
  return dir;
}

[[noreturn]] void EndRun(workerlink::WorkerContext* context) {
  Logger_LogWarning(context->logger, kContext, 0, "The caller is gone: the conversion is ended.");
  // The converters' sockets are found while they still run, then the
  // converters end (each tree awaited), then what they leave goes.
  std::vector<pid_t> descendants = baselib::ProcessTreeOf(getpid());
  if (!descendants.empty()) descendants.erase(descendants.begin());
  const std::vector<std::string> pipes = baselib::OfficePipesOf(descendants);
  for (pid_t process : descendants) KvoKillProcessTree(static_cast<uint32_t>(process));
  baselib::RemoveOfficePipes(pipes);
  if (const std::string dir = CallTempDir(); !dir.empty()) {
    // The run's own thread may still be clearing or writing its work folder
    // in there as its converter ends: a removal that met it is tried again.
    for (int attempt = 0; attempt < 200; ++attempt) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      struct stat st;
      if (lstat(dir.c_str(), &st) != 0) break;
      usleep(10000);
    }
  }
  Logger_Delete(context->logger);
  _exit(kCallerGoneExit);
}

void Watch(workerlink::WorkerContext* context, int output, int stop) {
  struct pollfd fds[2] = {{output, POLLRDHUP, 0}, {stop, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) EndRun(context);
  }
}

}  // namespace

void StartCallerWatch(workerlink::WorkerContext* context) {
  if (context->outputSocket == INVALID_SOCKET || g_watch != nullptr) return;
  g_stop = eventfd(0, EFD_CLOEXEC);
  if (g_stop < 0) return;
  g_watch = new std::thread(Watch, context, static_cast<int>(context->outputSocket), g_stop);
}

void StopCallerWatch() {
  if (g_watch == nullptr) return;
  const uint64_t one = 1;
  if (write(g_stop, &one, sizeof one) < 0) {
  }
  g_watch->join();
  delete g_watch;
  g_watch = nullptr;
  close(g_stop);
  g_stop = -1;
}

}  // namespace runnercommon
