// Who holds a TCP socket on this machine: the socket's inode, asked of the
// kernel (sock_diag, else /proc/net/tcp), and the processes of our own user
// whose descriptors hold it. Internal to the libraries and programs that
// prove a peer or a listener; no library exports it.
#ifndef BASELIB_INTERNAL_SOCKET_OWNER_H
#define BASELIB_INTERNAL_SOCKET_OWNER_H

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace baselib::socketowner {

inline constexpr int kListenState = 10;  // TCP_LISTEN in the kernel's numbering

struct Found {
  uint64_t inode = 0;
  uint32_t uid = 0;
};

// Sends one sock_diag request on fd (a diagSocket) and hands every answer to
// take until the kernel ends the answer; false when the kernel does not answer.
template <typename Take>
inline bool askDiag(int fd, const inet_diag_req_v2& request, bool dump, Take take) {
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  message.request = request;
  bool answered = false;
  if (send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[16384];
    for (bool more = true; more;) {
      pollfd p{fd, POLLIN, 0};
      ssize_t n = poll(&p, 1, 1000) > 0 ? recv(fd, answer, sizeof answer, 0) : -1;
      if (n <= 0) break;
      answered = true;
      more = dump;
      for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          more = false;
          break;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) take(*static_cast<inet_diag_msg*>(NLMSG_DATA(h)));
      }
    }
  }
  return answered;
}

inline int diagSocket() {
  return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

inline std::string readProcNet(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "ADDR:PORT" as /proc/net/tcp writes an IPv4 end point.
inline std::string procAddress(uint32_t networkAddress, int port) {
  char text[32];
  snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(networkAddress), static_cast<unsigned>(port));
  return text;
}

// The fields after the two addresses of the line that key starts: state,
// queues, timer, retransmits, uid, timeout, inode.
inline bool lineAfter(const std::string& table, const std::string& key, std::string* state, Found* found) {
  size_t at = table.find(key);
  if (at == std::string::npos) return false;
  size_t end = table.find('\n', at);
  std::istringstream fields(
      table.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size()));
  std::string queues, timer, retransmits, timeout;
  unsigned long long inode = 0;
  unsigned long uid = 0;
  if (!(fields >> *state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) return false;
  found->inode = inode;
  found->uid = static_cast<uint32_t>(uid);
  return true;
}

// The listener of the table: lines "sl local remote st ..." with the remote
// end all zeros and state 0A.
inline bool procListener(const std::string& table, const std::string& local, Found* found) {
  const std::string key = " " + local + " " + std::string(local.size() - 5, '0') + ":0000 ";
  for (size_t from = 0;;) {
    size_t at = table.find(key, from);
    if (at == std::string::npos) return false;
    std::string state;
    if (lineAfter(table.substr(at), key, &state, found) && state == "0A") return true;
    from = at + key.size();
  }
}

}  // namespace baselib::socketowner

// The socket listening for IPv4 TCP on 127.0.0.1:port or on every address:
// 0 with its inode and its owner's user id, ENOENT when none listens, else
// an errno value.
inline int KvoFindLoopbackListener(int port, uint64_t* inode, uint32_t* uid) {
  using namespace baselib::socketowner;
  if (port < 1 || port > 65535 || inode == nullptr || uid == nullptr) return EINVAL;
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  const uint32_t mapped = htonl(0xFFFFu);
  Found exact, any;
  const int diag = diagSocket();
  // A Java server listens through an IPv6 socket: 127.0.0.1 is then the
  // mapped address ::ffff:127.0.0.1, every address "::".
  for (int family : {AF_INET, AF_INET6}) {
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<uint8_t>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << kListenState;
    // The kernel then answers with the listeners of that port only.
    request.id.idiag_sport = htons(static_cast<uint16_t>(port));
    bool answered = askDiag(diag, request, true, [&](const inet_diag_msg& m) {
      if (ntohs(m.id.idiag_sport) != port) return;
      const uint32_t* a = m.id.idiag_src;
      Found f{m.idiag_inode, m.idiag_uid};
      bool isLoopback =
          family == AF_INET ? a[0] == loopback : a[0] == 0 && a[1] == 0 && a[2] == mapped && a[3] == loopback;
      bool isAny = family == AF_INET ? a[0] == 0 : a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
      if (isLoopback && exact.inode == 0) exact = f;
      else if (isAny && any.inode == 0) any = f;
    });
    if (!answered) {
      const std::string table = readProcNet(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
      if (family == AF_INET) {
        if (exact.inode == 0) procListener(table, procAddress(loopback, port), &exact);
        if (any.inode == 0) procListener(table, procAddress(0, port), &any);
      } else {
        char text[48];
        snprintf(text, sizeof text, "0000000000000000FFFF0000%08X:%04X", static_cast<unsigned>(loopback),
                 static_cast<unsigned>(port));
        if (exact.inode == 0) procListener(table, text, &exact);
        snprintf(text, sizeof text, "%032X:%04X", 0u, static_cast<unsigned>(port));
        if (any.inode == 0) procListener(table, text, &any);
      }
    }
  }
  if (diag >= 0) close(diag);
  // A connection to 127.0.0.1 goes to the listener of that address first.
  const Found& f = exact.inode != 0 ? exact : any;
  if (f.inode == 0) return ENOENT;
  *inode = f.inode;
  *uid = f.uid;
  return 0;
}

// The inode of the IPv4 TCP connection whose local end is local and remote
// end remote; 0 when there is none.
inline uint64_t KvoTcpConnectionInode(const struct sockaddr_in* local, const struct sockaddr_in* remote) {
  using namespace baselib::socketowner;
  if (local == nullptr || remote == nullptr) return 0;
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_sport = local->sin_port;
  request.id.idiag_dport = remote->sin_port;
  request.id.idiag_src[0] = local->sin_addr.s_addr;
  request.id.idiag_dst[0] = remote->sin_addr.s_addr;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  uint64_t inode = 0;
  const int diag = diagSocket();
  askDiag(diag, request, false, [&](const inet_diag_msg& m) {
    if (inode == 0 && m.id.idiag_sport == local->sin_port && m.id.idiag_dport == remote->sin_port)
      inode = m.idiag_inode;
  });
  if (diag >= 0) close(diag);
  if (inode != 0) return inode;
  // The table can hold thousands of lines on a busy host: it is searched as
  // one text for the pair of addresses.
  const std::string key = " " + procAddress(local->sin_addr.s_addr, ntohs(local->sin_port)) + " " +
                          procAddress(remote->sin_addr.s_addr, ntohs(remote->sin_port)) + " ";
  std::string state;
  Found found;
  return lineAfter(readProcNet("/proc/net/tcp"), key, &state, &found) ? found.inode : 0;
}

// 1 when one of pid's descriptors is the socket of that inode, else 0.
inline int KvoProcessHoldsSocket(uint32_t pid, uint64_t inode) {
  if (pid == 0 || inode == 0) return 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  int found = 0;
  char link[64];
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (target == link) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

// The lowest pid of our own user that holds the socket; 0 when none does.
inline uint32_t KvoFindSocketHolder(uint64_t inode) {
  if (inode == 0) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  std::vector<uint32_t> pids;
  const uid_t self = geteuid();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == 0 || pid > 0x7FFFFFFFul) continue;
    struct stat st;
    if (fstatat(dirfd(proc), e->d_name, &st, 0) == 0 && st.st_uid == self) pids.push_back(static_cast<uint32_t>(pid));
  }
  closedir(proc);
  std::sort(pids.begin(), pids.end());
  for (uint32_t pid : pids)
    if (KvoProcessHoldsSocket(pid, inode) == 1) return pid;
  return 0;
}

#endif
