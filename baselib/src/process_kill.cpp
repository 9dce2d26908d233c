// Ending a process, or a process with all its descendants.
#include "baselib/process.h"

#include <errno.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <unordered_set>
#include <vector>

#include "baselib_internal/process_tree.h"
#include "child_table.h"

namespace {

using baselib::proctree::Descendants;
using baselib::proctree::ProcEntry;
using baselib::proctree::ProcessList;
using baselib::proctree::ReadEntry;
using baselib::proctree::ValidPid;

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
  return ReadEntry(e.pid, &now) && now.started == e.started && now.state != 'Z' && now.state != 'X';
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
    for (const ProcEntry& e : Descendants(root, ProcessList())) {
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
  if (!ValidPid(pid)) return EINVAL;
  return signalOne(static_cast<pid_t>(pid), SIGKILL);
}

KVO_API int KvoKillProcessTree(uint32_t pid) {
  if (!ValidPid(pid)) return EINVAL;
  auto root = static_cast<pid_t>(pid);
  ProcEntry rootEntry;
  const bool rootSeen = ReadEntry(root, &rootEntry);
  // The root first stops, so that it starts nothing while its tree is walked.
  signalOne(root, SIGSTOP);
  std::vector<ProcEntry> killed = killDescendants(root);
  int result = signalOne(root, SIGKILL);
  baselib::children::killGroup(root);
  if (result == 0 && rootSeen) killed.push_back(rootEntry);
  awaitEnd(killed);
  return result;
}

KVO_API int KvoStopProcessTree(uint32_t pid, int graceMs) {
  if (!ValidPid(pid)) return EINVAL;
  auto root = static_cast<pid_t>(pid);
  // Every member is asked to end; those that did not within the grace are
  // killed with what they have started since. Members whose parent ended
  // first are remembered here, as no parent link leads to them any more.
  std::vector<ProcEntry> members = Descendants(root, ProcessList());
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
