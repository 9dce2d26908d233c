// Finding the listener on a loopback port and the process that holds it.
#include "baselib_internal/socket_owner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

uint64_t inodeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// A listening socket of the family on the address; the port in *port.
int listenOn(int family, const char* address, int* port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address, &a->sin_addr);
    length = sizeof *a;
  } else {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &a->sin6_addr);
    length = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

// A Java server listens through an IPv6 socket: 127.0.0.1 is found in
// either family, and so is a listener on every address.
TEST(SocketOwner, ListenerOnTheLoopbackPortIsFoundWithItsHolder) {
  struct Case {
    int family;
    const char* address;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"}, {AF_INET6, "::ffff:127.0.0.1"}, {AF_INET6, "::"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    int port = 0;
    int fd = listenOn(c.family, c.address, &port);
    if (fd < 0 && c.family == AF_INET6) continue;  // no IPv6 here
    ASSERT_GE(fd, 0);
    uint64_t inode = 0;
    uint32_t uid = 99999;
    EXPECT_EQ(KvoFindLoopbackListener(port, &inode, &uid), 0);
    EXPECT_EQ(inode, inodeOf(fd));
    EXPECT_EQ(uid, static_cast<uint32_t>(geteuid()));
    EXPECT_EQ(KvoProcessHoldsSocket(static_cast<uint32_t>(getpid()), inode), 1);
    EXPECT_EQ(KvoFindSocketHolder(inode), static_cast<uint32_t>(getpid()));
    close(fd);
    EXPECT_EQ(KvoFindLoopbackListener(port, &inode, &uid), ENOENT);
    EXPECT_EQ(KvoFindSocketHolder(inodeOf(fd)), 0u);
  }
}

// Only a listener counts: a connection on the port, or a listener on
// another local address, is not one.
TEST(SocketOwner, ConnectionsAndOtherAddressesAreNoListener) {
  int port = 0;
  int listener = listenOn(AF_INET, "127.0.0.1", &port);
  ASSERT_GE(listener, 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  close(listener);
  uint64_t inode = 0;
  uint32_t uid = 0;
  EXPECT_EQ(KvoFindLoopbackListener(port, &inode, &uid), ENOENT);

  // The connection itself is found from its two ends.
  sockaddr_in local{}, remote{};
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&local), &length), 0);
  length = sizeof remote;
  ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&remote), &length), 0);
  EXPECT_EQ(KvoTcpConnectionInode(&local, &remote), inodeOf(client));
  close(client);
  close(accepted);

  int other = listenOn(AF_INET, "127.0.0.2", &port);
  if (other >= 0) {
    EXPECT_EQ(KvoFindLoopbackListener(port, &inode, &uid), ENOENT);
    close(other);
  }
  EXPECT_EQ(KvoFindLoopbackListener(0, &inode, &uid), EINVAL);
}

}  // namespace
