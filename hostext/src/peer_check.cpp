// Who is at the other end of a loopback connection: the peer's socket,
// looked for among the descriptors of a process tree.
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "baselib_internal/socket_owner.h"
#include "link_server.h"

namespace hostext {

namespace {

// pid -> parent pid of every process.
std::map<uint32_t, uint32_t> parents() {
  std::map<uint32_t, uint32_t> result;
  DIR* d = opendir("/proc");
  if (d == nullptr) return result;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    unsigned long pid = strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name may hold blanks and parentheses: fields follow the last ")".
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    unsigned long ppid = 0;
    if (rest >> state >> ppid) result[static_cast<uint32_t>(pid)] = static_cast<uint32_t>(ppid);
  }
  closedir(d);
  return result;
}

}  // namespace

bool Link_PeerIsProcessTree(SOCKET accepted, uint32_t pid) {
  if (pid == 0) return false;
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t length = sizeof local;
  if (getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
    return false;
  length = sizeof peer;
  if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
    return false;
  const uint64_t inode = KvoTcpConnectionInode(&peer, &local);
  if (inode == 0) return false;
  if (KvoProcessHoldsSocket(pid, inode) == 1) return true;
  // A worker may connect through a process it started.
  std::map<uint32_t, uint32_t> tree = parents();
  for (const auto& [candidate, parent] : tree) {
    uint32_t p = parent;
    for (int depth = 0; p != 0 && p != pid && depth < 64; ++depth) {
      auto it = tree.find(p);
      p = it == tree.end() ? 0 : it->second;
    }
    if (p == pid && KvoProcessHoldsSocket(candidate, inode) == 1) return true;
  }
  return false;
}

}  // namespace hostext
