// Ending a process, or a process with all its descendants.
#include "baselib/process.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "child_table.h"

namespace {

// A process as /proc shows it; the start time tells a recycled pid apart.
struct ProcEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  unsigned long long started = 0;
  char state = 0;
};

bool readEntry(pid_t pid, ProcEntry* entry) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  char line[1024];
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  // The name in parentheses may hold anything, so read after the last ")".
  const char* close = strrchr(line, ')');
  char state = 0;
  int ppid = 0;
  unsigned long long started = 0;
  if (close == nullptr ||
      sscanf(close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
             &ppid, &started) != 3)
    return false;
  entry->pid = pid;
  entry->parent = ppid;
  entry->started = started;
  entry->state = state;
  return true;
}

std::vector<ProcEntry> processList() {
  std::vector<ProcEntry> list;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return list;
  while (dirent* entry = readdir(proc)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    ProcEntry e;
    if (readEntry(static_cast<pid_t>(strtol(entry->d_name, nullptr, 10)), &e)) list.push_back(e);
  }
  closedir(proc);
  return list;
}

// The descendants of root, parents before their children. A process is
// taken once, so parent ids that form a cycle end the walk.
std::vector<ProcEntry> descendants(pid_t root, const std::vector<ProcEntry>& list) {
  std::unordered_map<pid_t, std::vector<const ProcEntry*>> children;
  for (const ProcEntry& e : list) children[e.parent].push_back(&e);
  std::vector<ProcEntry> order;
  std::unordered_set<pid_t> seen{root};
  std::vector<pid_t> queue{root};
  for (size_t next = 0; next < queue.size(); ++next) {
    for (const ProcEntry* kid : children[queue[next]]) {
      if (!seen.insert(kid->pid).second) continue;
      order.push_back(*kid);
      queue.push_back(kid->pid);
    }
  }
  return order;
}

// A signal to a child started here goes through the child table, so an
// ended child's recycled pid is never reached.
int signalOne(pid_t pid, int sig) {
  int error = 0;
  if (baselib::children::signal(pid, sig, &error)) return error;
  return kill(pid, sig) == 0 ? 0 : errno;
}

// Still the process that was seen, running (not ended, the pid not reused).
bool stillRuns(const ProcEntry& e) {
  ProcEntry now;
  return readEntry(e.pid, &now) && now.started == e.started && now.state != 'Z' && now.state != 'X';
}

bool validPid(uint32_t pid) {
  // 0 and values above INT_MAX would address process groups in kill().
  return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX);
}

// Stops root and its descendants, parents first, walking /proc again until
// no new descendant appears: a stopped process can neither start another
// one nor end and leave its children to another parent. Then kills them all,
// children first, and the groups of those started here (a descendant that
// its parent left behind still shares its group). Returns the killed ones.
std::vector<ProcEntry> killDescendants(pid_t root) {
  constexpr int kMaxWalks = 64;
  std::vector<ProcEntry> stopped;
  std::unordered_set<pid_t> known;
  for (int walk = 0; walk < kMaxWalks; ++walk) {
    bool found = false;
    for (const ProcEntry& e : descendants(root, processList())) {
      if (!known.insert(e.pid).second) continue;
      found = true;
      if (kill(e.pid, SIGSTOP) == 0) stopped.push_back(e);
    }
    if (!found) break;
  }
  for (auto it = stopped.rbegin(); it != stopped.rend(); ++it) {
    signalOne(it->pid, SIGKILL);
    baselib::children::killGroup(it->pid);
  }
  return stopped;
}

// A killed process takes a while to let go of its memory and files; the
// kill is over when each one has ended (a zombie has), or after the limit
// for one that hangs in the kernel.
void awaitEnd(const std::vector<ProcEntry>& killed) {
  constexpr auto kLimit = std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (const ProcEntry& e : killed) {
    while (stillRuns(e) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

KVO_API int KvoKillProcess(uint32_t pid) {
  if (!validPid(pid)) return EINVAL;
  return signalOne(static_cast<pid_t>(pid), SIGKILL);
}

KVO_API int KvoKillProcessTree(uint32_t pid) {
  if (!validPid(pid)) return EINVAL;
  auto root = static_cast<pid_t>(pid);
  ProcEntry rootEntry;
  const bool rootSeen = readEntry(root, &rootEntry);
  // The root first stops, so that it starts nothing while its tree is walked.
  signalOne(root, SIGSTOP);
  std::vector<ProcEntry> killed = killDescendants(root);
  int result = signalOne(root, SIGKILL);
  baselib::children::killGroup(root);
  if (result == 0 && rootSeen) killed.push_back(rootEntry);
  awaitEnd(killed);
  return result;
}

KVO_API int KvoListProcessTree(uint32_t pid, uint32_t* pids, int capacity) {
  ProcEntry root;
  if (!validPid(pid) || !readEntry(static_cast<pid_t>(pid), &root) || root.state == 'Z') return 0;
  std::vector<uint32_t> tree{pid};
  for (const ProcEntry& e : descendants(static_cast<pid_t>(pid), processList()))
    if (e.state != 'Z') tree.push_back(static_cast<uint32_t>(e.pid));
  for (int i = 0; i < capacity && i < static_cast<int>(tree.size()); ++i) pids[i] = tree[static_cast<size_t>(i)];
  return static_cast<int>(tree.size());
}

KVO_API int KvoStopProcessTree(uint32_t pid, int graceMs) {
  if (!validPid(pid)) return EINVAL;
  auto root = static_cast<pid_t>(pid);
  // Every member is asked to end; those that did not within the grace are
  // killed with what they have started since. Members whose parent ended
  // first are remembered here, as no parent link leads to them any more.
  std::vector<ProcEntry> members = descendants(root, processList());
  int result = signalOne(root, SIGTERM);
  if (result != 0) return KvoKillProcessTree(pid);
  for (const ProcEntry& e : members) kill(e.pid, SIGTERM);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs > 0 ? graceMs : 0);
  auto allEnded = [&] {
    if (KvoWaitProcess(pid, 0, nullptr) == 0) return false;
    for (const ProcEntry& e : members)
      if (stillRuns(e)) return false;
    return true;
  };
  while (!allEnded() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  KvoKillProcessTree(pid);
  for (const ProcEntry& e : members) {
    if (stillRuns(e)) KvoKillProcessTree(static_cast<uint32_t>(e.pid));
  }
  return 0;
}
