// LibreOffice's single-instance sockets. LibreOffice puts them in /tmp
// whatever TMPDIR says (/var/tmp when /tmp cannot be written), named
// "OSL_PIPE_<uid>_SingleOfficeIPC_<hash of the profile>", and removes them
// only when it ends normally: a run that is killed or crashes leaves its
// socket behind. Whoever ends such a run finds them first, while the run's
// processes still hold them, and removes them afterwards.
#ifndef BASELIB_INTERNAL_OFFICE_PIPES_H
#define BASELIB_INTERNAL_OFFICE_PIPES_H

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "baselib_internal/cross_process_names.h"
#include "baselib_internal/process_tree.h"

namespace baselib {

// The paths of the office sockets that the processes hold, outside the
// directory except (a directory of the caller's own that goes anyway).
inline std::vector<std::string> OfficePipesOf(const std::vector<pid_t>& processes, const std::string& except = {}) {
  std::set<unsigned long> inodes;
  for (pid_t process : processes) {
    const std::string dir = "/proc/" + std::to_string(process) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) continue;
    while (dirent* entry = readdir(fds)) {
      char target[128];
      ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(fds);
  }
  std::vector<std::string> paths;
  if (inodes.empty()) return paths;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path
    char path[4096] = "";
    unsigned long inode = 0;
    if (sscanf(line.c_str(), "%*s %*s %*s %*s %*s %*s %lu %4095s", &inode, path) != 2) continue;
    const std::string name = path;
    const std::string base = name.substr(name.rfind('/') + 1);
    if (inodes.count(inode) != 0 && base.rfind(kOfficePipePrefix, 0) == 0 &&
        (except.empty() || name.rfind(except + "/", 0) != 0))
      paths.push_back(name);
  }
  return paths;
}

// Removes those of the paths that are still sockets of this user.
inline void RemoveOfficePipes(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
  }
}

}  // namespace baselib

#endif
