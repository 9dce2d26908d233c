// Creating, connecting, listening on, accepting and closing IPv4 TCP sockets.
#include "baselib/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "baselib/memory.h"
#include "socket_descriptors.h"

namespace baselib::sockets {

int avoidZero(int fd) {
  if (fd != 0) return fd;
  // Taking the lowest free descriptor from 3 up keeps the socket off all three standard
  // descriptors; errno is kept across close so that a failed dup reports its own cause.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

}  // namespace baselib::sockets

namespace {

// Port 0 is accepted; when binding, it asks the system to pick a free port.
bool validPort(int port) {
  return port >= 0 && port <= 65535;
}

int setFlag(SOCKET s, int level, int option) {
  int on = 1;
  return setsockopt(s, level, option, &on, sizeof on) == 0 ? 0 : errno;
}

// Ends a failed creation: the socket is closed and the caller's slot emptied,
// so that no stale descriptor number is left to be used.
int failCreate(SOCKET* out, SOCKET s, int error) {
  if (s != INVALID_SOCKET) close(s);
  *out = INVALID_SOCKET;
  return error;
}

// The errno value that stands for a failed name lookup.
int lookupError(int gai) {
  switch (gai) {
    case EAI_SYSTEM:
      // errno is cleared before the lookup, so a system failure that set no errno gives EIO.
      return errno != 0 ? errno : EIO;
    case EAI_MEMORY:
      return ENOMEM;
    case EAI_AGAIN:
      return EAGAIN;
    // Any other lookup failure, such as an unknown name, is reported as EHOSTUNREACH.
    default:
      return EHOSTUNREACH;
  }
}

// address is in host byte order; on success *out takes s, and on failure s is closed and *out
// emptied through failCreate.
int bindAndListen(SOCKET* out, SOCKET s, in_addr_t address, int port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return failCreate(out, s, errno);
  if (listen(s, SOMAXCONN) != 0) return failCreate(out, s, errno);
  *out = s;
  return 0;
}

// Retries on EINTR; the accepted socket is close-on-exec and is moved off descriptor 0.
SOCKET acceptOne(SOCKET listenSocket, sockaddr* addr, socklen_t* addrLen) {
  for (;;) {
    int s = accept4(listenSocket, addr, addrLen, SOCK_CLOEXEC);
    if (s >= 0) return baselib::sockets::avoidZero(s);
    if (errno != EINTR) return INVALID_SOCKET;
  }
}

}  // namespace

int KvoStartNetwork(void) {
  return 0;
}

int KvoStopNetwork(void) {
  return 0;
}

SOCKET KvoCreateSocket(void) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return INVALID_SOCKET;
  return baselib::sockets::avoidZero(s);
}

// *out is emptied first, so every failure leaves it at INVALID_SOCKET; returns 0 or an errno
// value, with EINVAL for a null host or a port outside 0..65535.
int KvoCreateClientSocket(const char* host, int port, SOCKET* out) {
  if (out == nullptr) return EINVAL;
  *out = INVALID_SOCKET;
  if (host == nullptr || !validPort(port)) return EINVAL;
  SOCKET s = KvoCreateSocket();
  if (s == INVALID_SOCKET) return errno;
  if (int rc = setFlag(s, SOL_SOCKET, SO_KEEPALIVE)) return failCreate(out, s, rc);

  // A name that does not resolve is a failure: its bytes are never taken as
  // an address.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  errno = 0;
  int gai = getaddrinfo(host, nullptr, &hints, &found);
  if (gai != 0 || found == nullptr) {
    int error = gai != 0 ? lookupError(gai) : EHOSTUNREACH;
    if (found != nullptr) freeaddrinfo(found);
    return failCreate(out, s, error);
  }
  sockaddr_in remote{};
  // Only the first IPv4 address found is tried; the port is set after the copy because the lookup
  // names no service.
  std::memcpy(&remote, found->ai_addr, sizeof remote);
  freeaddrinfo(found);
  remote.sin_port = htons(static_cast<uint16_t>(port));

  // A connect interrupted by a signal is issued again; any other error closes the socket.
  while (connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno == EINTR) continue;
    return failCreate(out, s, errno);
  }
  *out = s;
  return 0;
}

int KvoCreateListenSocket(SOCKET* out, int port) {
  if (out == nullptr) return EINVAL;
  *out = INVALID_SOCKET;
  if (!validPort(port)) return EINVAL;
  SOCKET s = KvoCreateSocket();
  if (s == INVALID_SOCKET) return errno;
  // SO_REUSEADDR is set only for a fixed port; with port 0 the system picks the port.
  if (port > 0)
    if (int rc = setFlag(s, SOL_SOCKET, SO_REUSEADDR)) return failCreate(out, s, rc);
  if (int rc = setFlag(s, SOL_SOCKET, SO_KEEPALIVE)) return failCreate(out, s, rc);
  return bindAndListen(out, s, INADDR_ANY, port);
}

// Listens on the loopback address only, on a port the system chooses; *portOut receives that port,
// read back with getsockname, and stays 0 on failure.
int KvoCreateDynamicListenSocket(SOCKET* out, int* portOut) {
  if (portOut != nullptr) *portOut = 0;
  if (out == nullptr) return EINVAL;
  *out = INVALID_SOCKET;
  SOCKET s = KvoCreateSocket();
  if (s == INVALID_SOCKET) return errno;
  if (int rc = setFlag(s, SOL_SOCKET, SO_KEEPALIVE)) return failCreate(out, s, rc);
  if (int rc = bindAndListen(out, s, INADDR_LOOPBACK, 0)) return rc;
  if (portOut != nullptr) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // bindAndListen has already stored s in *out, so failCreate both closes the socket and empties
    // *out.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return failCreate(out, s, errno);
    *portOut = ntohs(bound.sin_port);
  }
  return 0;
}

SOCKET KvoAccept(SOCKET listenSocket, sockaddr* addr, socklen_t* addrLen) {
  return acceptOne(listenSocket, addr, addrLen);
}

// Keeps a connection only if it comes from peer's IPv4 address, without comparing ports; any other
// sender is closed and reported as ECONNREFUSED. The filter holds the caller's peer pointer and
// value, and is either handed out through filterOut or freed.
SOCKET KvoAcceptEx(SOCKET listenSocket, KvoAcceptFilter** filterOut, sockaddr* addr, socklen_t* addrLen,
                   const sockaddr_in* peer, int32_t value) {
  if (filterOut != nullptr) *filterOut = nullptr;
  if (peer == nullptr) {
    errno = EINVAL;
    return INVALID_SOCKET;
  }
  auto* filter = static_cast<KvoAcceptFilter*>(KvoMemAlloc(sizeof(KvoAcceptFilter)));
  if (filter == nullptr) {
    errno = ENOMEM;
    return INVALID_SOCKET;
  }
  filter->peer = peer;
  filter->value = value;

  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  SOCKET s = acceptOne(listenSocket, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (s != INVALID_SOCKET && (from.sin_family != AF_INET || from.sin_addr.s_addr != filter->peer->sin_addr.s_addr)) {
    close(s);
    s = INVALID_SOCKET;
    errno = ECONNREFUSED;
  }
  if (s == INVALID_SOCKET) {
    // errno is kept across the free so that the caller sees the accept's error.
    int saved = errno;
    KvoMemFree(filter);
    errno = saved;
    return INVALID_SOCKET;
  }
  if (addr != nullptr && addrLen != nullptr) {
    // Copies at most the caller's buffer length but, as accept does, reports the full address
    // length.
    socklen_t n = *addrLen < fromLen ? *addrLen : fromLen;
    std::memcpy(addr, &from, n);
    *addrLen = fromLen;
  }
  if (filterOut != nullptr) *filterOut = filter;
  else KvoMemFree(filter);
  return s;
}

int KvoCloseSocket(SOCKET s) {
  // Descriptor 0 counts as no socket, so it is never closed; both it and INVALID_SOCKET give -1.
  if (s == 0 || s == INVALID_SOCKET) return -1;
  return close(s);
}

int KvoCloseSocketEx(SOCKET s, KvoAcceptFilter* filter) {
  int rc = KvoCloseSocket(s);
  if (filter != nullptr) KvoMemFree(filter);
  return rc;
}
