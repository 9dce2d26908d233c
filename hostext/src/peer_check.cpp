// Who is at the other end of a loopback connection: the peer's socket inode
// from /proc/net/tcp, looked for among the descriptors of a process tree.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link_server.h"

namespace hostext {

namespace {

// "ADDR:PORT" as /proc/net/tcp writes an IPv4 end point.
std::string procAddress(const sockaddr_in& a) {
  char text[32];
  snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
           static_cast<unsigned>(ntohs(a.sin_port)));
  return text;
}

// The inode of the socket with these end points, asked of the kernel directly
// (sock_diag); 0 when the kernel does not answer.
unsigned long long diagInode(const sockaddr_in& local, const sockaddr_in& remote) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return 0;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = local.sin_port;
  message.request.id.idiag_dport = remote.sin_port;
  message.request.id.idiag_src[0] = local.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  unsigned long long inode = 0;
  if (send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    pollfd p{fd, POLLIN, 0};
    ssize_t n = poll(&p, 1, 1000) > 0 ? recv(fd, answer, sizeof answer, 0) : -1;
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); n > 0 && NLMSG_OK(h, static_cast<unsigned>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
      auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      if (found->id.idiag_sport == local.sin_port && found->id.idiag_dport == remote.sin_port) {
        inode = found->idiag_inode;
        break;
      }
    }
  }
  close(fd);
  return inode;
}

// The inode of the socket whose local end is `local` and remote end `remote`.
// The table can hold thousands of lines on a busy host: it is searched as
// one text for the pair of addresses.
unsigned long long socketInode(const std::string& local, const std::string& remote) {
  std::ifstream in("/proc/net/tcp", std::ios::binary);
  std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = " " + local + " " + remote + " ";
  size_t at = table.find(key);
  if (at == std::string::npos) return 0;
  size_t end = table.find('\n', at);
  std::istringstream fields(
      table.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size()));
  // After the addresses: state, queues, timer, retransmits, uid, timeout, inode.
  std::string state, queues, timer, retransmits, uid, timeout;
  unsigned long long inode = 0;
  if (!(fields >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) return 0;
  return inode;
}

bool holdsSocket(uint32_t pid, const std::string& target) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  char link[64];
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (target == link) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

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
  unsigned long long inode = diagInode(peer, local);
  if (inode == 0) inode = socketInode(procAddress(peer), procAddress(local));
  if (inode == 0) return false;
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  if (holdsSocket(pid, target)) return true;
  // A worker may connect through a process it started.
  std::map<uint32_t, uint32_t> tree = parents();
  for (const auto& [candidate, parent] : tree) {
    uint32_t p = parent;
    for (int depth = 0; p != 0 && p != pid && depth < 64; ++depth) {
      auto it = tree.find(p);
      p = it == tree.end() ? 0 : it->second;
    }
    if (p == pid && holdsSocket(candidate, target)) return true;
  }
  return false;
}

}  // namespace hostext
