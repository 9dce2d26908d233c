// Started children, their reapers and their exit statuses.
#include "child_table.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace baselib::children {
namespace {

constexpr uint32_t kKilledExitCode = 0xFFFFFFFF;
// Ended children stay known (for waits and group kills) up to this many.
constexpr size_t kEndedKept = 256;
constexpr size_t kReaperStack = 256 * 1024;

struct Child {
  explicit Child(pid_t id) : pid(id) {}
  pid_t pid;
  bool ended = false;
  uint32_t exitCode = 0;
};

struct Table {
  std::mutex lock;
  std::condition_variable changed;
  std::unordered_map<pid_t, std::shared_ptr<Child>> children;
  std::deque<std::shared_ptr<Child>> ended;
};

// Never destroyed: reapers may still run while the process exits.
Table& table() {
  static Table* instance = new Table;
  return *instance;
}

bool processExists(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

// The child record for pid; an ended one whose pid now names another
// process is forgotten. Call with the lock held.
std::shared_ptr<Child> find(Table& t, pid_t pid) {
  auto it = t.children.find(pid);
  if (it == t.children.end()) return nullptr;
  if (it->second->ended) {
    int saved = errno;
    bool recycled = processExists(pid);
    errno = saved;
    if (recycled) {
      t.children.erase(it);
      return nullptr;
    }
  }
  return it->second;
}

void recordEnd(const std::shared_ptr<Child>& child) {
  siginfo_t info{};
  int rc;
  // Wait without reaping, so the pid stays ours until the lock is held.
  do {
    rc = waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (rc == 0) {
    child->exitCode = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status) : kKilledExitCode;
    while (waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Without a status (someone else reaped it) the code stays 0.
  child->ended = true;
  t.ended.push_back(child);
  while (t.ended.size() > kEndedKept) {
    std::shared_ptr<Child> oldest = t.ended.front();
    t.ended.pop_front();
    auto it = t.children.find(oldest->pid);
    if (it != t.children.end() && it->second == oldest) t.children.erase(it);
  }
  t.changed.notify_all();
}

void* reaperMain(void* arg) {
  std::unique_ptr<std::shared_ptr<Child>> child(static_cast<std::shared_ptr<Child>*>(arg));
  recordEnd(*child);
  return nullptr;
}

// A detached thread with every signal blocked, so signals meant for the
// program's own handling threads never land here.
int startReaper(const std::shared_ptr<Child>& child) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kReaperStack);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  auto* arg = new std::shared_ptr<Child>(child);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, reaperMain, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete arg;
  return rc;
}

}  // namespace

int track(pid_t pid) {
  Table& t = table();
  auto child = std::make_shared<Child>(pid);
  {
    std::lock_guard<std::mutex> guard(t.lock);
    t.children[pid] = child;
  }
  int rc = startReaper(child);
  if (rc == 0) return 0;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.children.find(pid);
  if (it != t.children.end() && it->second == child) t.children.erase(it);
  return rc;
}

WaitResult wait(pid_t pid, int timeoutMs, uint32_t* exitCode) {
  Table& t = table();
  std::unique_lock<std::mutex> guard(t.lock);
  std::shared_ptr<Child> child = find(t, pid);
  if (child == nullptr) return WaitResult::NotStarted;
  auto ended = [&] { return child->ended; };
  if (timeoutMs < 0) {
    t.changed.wait(guard, ended);
  } else if (!t.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended)) {
    return WaitResult::TimedOut;
  }
  if (exitCode != nullptr) *exitCode = child->exitCode;
  return WaitResult::Ended;
}

bool signal(pid_t pid, int sig, int* error) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::shared_ptr<Child> child = find(t, pid);
  if (child == nullptr) return false;
  if (child->ended) *error = ESRCH;
  else *error = kill(pid, sig) == 0 ? 0 : errno;
  return true;
}

void killGroup(pid_t pid) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (find(t, pid) != nullptr) kill(-pid, SIGKILL);
}

}  // namespace baselib::children
