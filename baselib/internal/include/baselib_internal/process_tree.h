// A process and its descendants as /proc shows them: the walk that the
// tree kill of libbaselib.so and those who end a converter's tree share.
#ifndef BASELIB_INTERNAL_PROCESS_TREE_H
#define BASELIB_INTERNAL_PROCESS_TREE_H

#include <ctype.h>
#include <dirent.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace baselib::proctree {

// A process as /proc shows it; the start time tells a recycled pid apart.
struct ProcEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  unsigned long long started = 0;
  char state = 0;
};

inline bool ReadEntry(pid_t pid, ProcEntry* entry) {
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

inline std::vector<ProcEntry> ProcessList() {
  std::vector<ProcEntry> list;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return list;
  while (dirent* entry = readdir(proc)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    ProcEntry e;
    if (ReadEntry(static_cast<pid_t>(strtol(entry->d_name, nullptr, 10)), &e)) list.push_back(e);
  }
  closedir(proc);
  return list;
}

// The descendants of root, parents before their children. A process is
// taken once, so parent ids that form a cycle end the walk.
inline std::vector<ProcEntry> Descendants(pid_t root, const std::vector<ProcEntry>& list) {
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

// 0 and values above INT_MAX would address process groups in kill().
inline bool ValidPid(uint32_t pid) {
  return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX);
}

}  // namespace baselib::proctree

namespace baselib {

// root and its running descendants, root first and parents before their
// children; empty when root does not run.
inline std::vector<pid_t> ProcessTreeOf(pid_t root) {
  using namespace proctree;
  ProcEntry entry;
  if (!ValidPid(static_cast<uint32_t>(root)) || !ReadEntry(root, &entry) || entry.state == 'Z') return {};
  std::vector<pid_t> tree{root};
  for (const ProcEntry& e : Descendants(root, ProcessList()))
    if (e.state != 'Z') tree.push_back(e.pid);
  return tree;
}

}  // namespace baselib

#endif
