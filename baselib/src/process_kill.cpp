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

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "child_table.h"

namespace {

int killOne(pid_t pid) {
  int error = 0;
  if (baselib::children::signal(pid, SIGKILL, &error)) return error;
  return kill(pid, SIGKILL) == 0 ? 0 : errno;
}

bool readParent(const char* pidText, pid_t* parent) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/stat", pidText);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  char line[1024];
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  // The name in parentheses may hold anything, so read after the last ")".
  const char* close = strrchr(line, ')');
  int ppid = 0;
  char state = 0;
  if (close == nullptr || sscanf(close + 1, " %c %d", &state, &ppid) != 2) return false;
  *parent = ppid;
  return true;
}

// Every process with its parent, from /proc.
std::vector<std::pair<pid_t, pid_t>> processList() {
  std::vector<std::pair<pid_t, pid_t>> list;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return list;
  while (dirent* entry = readdir(proc)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    pid_t parent = 0;
    if (readParent(entry->d_name, &parent)) list.emplace_back(static_cast<pid_t>(strtol(entry->d_name, nullptr, 10)), parent);
  }
  closedir(proc);
  return list;
}

// Descendants of root, each after all of its own descendants. A process is
// visited once, so parent ids that form a cycle end the walk.
std::vector<pid_t> descendantsDepthFirst(pid_t root, const std::vector<std::pair<pid_t, pid_t>>& list) {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  for (const auto& [pid, parent] : list) children[parent].push_back(pid);
  std::vector<pid_t> order;
  std::unordered_set<pid_t> visited{root};
  struct Frame {
    pid_t pid;
    size_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::vector<pid_t>& kids = children[top.pid];
    if (top.next < kids.size()) {
      pid_t kid = kids[top.next++];
      if (visited.insert(kid).second) stack.push_back({kid, 0});
      continue;
    }
    if (top.pid != root) order.push_back(top.pid);
    stack.pop_back();
  }
  return order;
}

bool validPid(uint32_t pid) {
  // 0 and values above INT_MAX would address process groups in kill().
  return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX);
}

}  // namespace

KVO_API int KvoKillProcess(uint32_t pid) {
  if (!validPid(pid)) return EINVAL;
  return killOne(static_cast<pid_t>(pid));
}

KVO_API int KvoKillProcessTree(uint32_t pid) {
  if (!validPid(pid)) return EINVAL;
  auto root = static_cast<pid_t>(pid);
  std::vector<std::pair<pid_t, pid_t>> list = processList();
  if (list.empty()) return KvoKillProcess(pid);
  for (pid_t descendant : descendantsDepthFirst(root, list)) {
    killOne(descendant);
    baselib::children::killGroup(descendant);
  }
  int result = killOne(root);
  // Descendants that their parent left behind still share the group of the
  // child started here.
  baselib::children::killGroup(root);
  return result;
}
