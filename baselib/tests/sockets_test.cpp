/*
 * Tests the socket wrappers over POSIX sockets: creating listeners, connecting clients, accepting
 * with or without a peer check, waiting for readiness, and reading, writing, formatting and
 * closing. Link builds a listener and one connected pair, and its destructor closes all three
 * sockets. Tests that close one end early set that field to INVALID_SOCKET, which the close call
 * rejects without harm. Helpers read the bound address, check close-on-exec, read with bounded
 * waits, and connect from a chosen source address.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "baselib/sockets.h"
#include "test_support.h"

namespace {

// kNoWait polls without blocking. kSecond bounds each wait in readAll, so a missing byte ends the
// read instead of hanging the test.
const TIMEVAL kNoWait{0, 0};
const TIMEVAL kSecond{5, 0};

// A listener on 127.0.0.1 and one accepted connection to it.
struct Link {
  SOCKET listener = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  int port = 0;

  Link() {
    EXPECT_EQ(KvoCreateDynamicListenSocket(&listener, &port), 0);
    EXPECT_EQ(KvoCreateClientSocket("127.0.0.1", port, &client), 0);
    // The client has already connected, so this accept finds the connection queued and does not
    // block.
    server = KvoAccept(listener, nullptr, nullptr);
    EXPECT_NE(server, INVALID_SOCKET);
  }
  ~Link() {
    KvoCloseSocket(client);
    KvoCloseSocket(server);
    KvoCloseSocket(listener);
  }
};

// The address is stored in network byte order, and the port is returned in host order.
int boundPort(SOCKET listener, in_addr_t* address = nullptr) {
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  if (address != nullptr) *address = bound.sin_addr.s_addr;
  return ntohs(bound.sin_port);
}

bool closeOnExec(SOCKET s) {
  return (fcntl(s, F_GETFD) & FD_CLOEXEC) != 0;
}

// Stops early on a wait timeout, a wait error, or a read of 0 or less, such as the peer's end. A
// result shorter than n therefore shows what did not arrive.
std::string readAll(SOCKET s, size_t n) {
  std::string got;
  char buffer[4096];
  while (got.size() < n) {
    int err = -1;
    if (KvoSocketReadSelect(s, &kSecond, &err) <= 0 || err != 0) break;
    int r = KvoSocketRead(s, buffer, sizeof buffer);
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  return got;
}

// A connection to port made from the local address source.
SOCKET connectFrom(const char* source, int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
  return s;
}

TEST(Sockets, CloseIgnoresTheAbsentSocket) {
  // Descriptor 0 counts as absent, just like INVALID_SOCKET.
  EXPECT_LT(KvoCloseSocket(0), 0);
  EXPECT_LT(KvoCloseSocket(INVALID_SOCKET), 0);
  EXPECT_LT(KvoCloseSocketEx(INVALID_SOCKET, nullptr), 0);
  EXPECT_EQ(KvoStartNetwork(), 0);
  EXPECT_EQ(KvoStopNetwork(), 0);
}

TEST(Sockets, DynamicListenersGetDistinctLoopbackPorts) {
  SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
  int portA = -1, portB = -1;
  ASSERT_EQ(KvoCreateDynamicListenSocket(&a, &portA), 0);
  ASSERT_EQ(KvoCreateDynamicListenSocket(&b, &portB), 0);
  EXPECT_GT(portA, 0);
  EXPECT_GT(portB, 0);
  EXPECT_NE(portA, portB);
  in_addr_t address = 0;
  EXPECT_EQ(boundPort(a, &address), portA);
  EXPECT_EQ(ntohl(address), INADDR_LOOPBACK);
  EXPECT_TRUE(closeOnExec(a));
  KvoCloseSocket(a);
  KvoCloseSocket(b);
}

TEST(Sockets, StreamCarriesBytesBothWaysAndReportsTheEnd) {
  Link link;
  EXPECT_TRUE(closeOnExec(link.client));
  EXPECT_TRUE(closeOnExec(link.server));
  int err = -1;
  EXPECT_EQ(KvoSocketReadSelect(link.server, &kNoWait, &err), 0);  // nothing waiting
  EXPECT_EQ(err, 0);
  EXPECT_EQ(KvoSocketWriteSelect(link.client, &kNoWait, &err), 1);
  EXPECT_EQ(err, 0);

  EXPECT_EQ(KvoSocketWrite(link.client, "hello", 5), 5);
  // " world 42" is 1+5+1+2 = 9 bytes, so 14 bytes in all arrive after "hello".
  EXPECT_EQ(KvoSocketPrintf(link.client, " %s %d", "world", 42), 9);
  EXPECT_EQ(readAll(link.server, 14), "hello world 42");
  EXPECT_EQ(KvoSocketWrite(link.server, "back", 4), 4);
  const TIMEVAL endless{LONG_MAX, LONG_MAX};  // a limit too large to represent still waits
  EXPECT_EQ(KvoSocketReadSelect(link.client, &endless, &err), 1);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(readAll(link.client, 4), "back");

  KvoCloseSocket(link.client);
  link.client = INVALID_SOCKET;
  // After the peer closes, the socket is readable and the read returns 0 for end of stream.
  EXPECT_EQ(KvoSocketReadSelect(link.server, &kSecond, &err), 1);  // readable: the end
  EXPECT_EQ(err, 0);
  char c;
  EXPECT_EQ(KvoSocketRead(link.server, &c, 1), 0);
}

TEST(Sockets, WouldBlockReadsAsNothingMoved) {
  Link link;
  fcntl(link.server, F_SETFL, fcntl(link.server, F_GETFL) | O_NONBLOCK);
  char buffer[8];
  // With no data waiting, a would-block read on a non-blocking socket returns 0, not an error. A
  // bad descriptor gives -1.
  EXPECT_EQ(KvoSocketRead(link.server, buffer, sizeof buffer), 0);
  EXPECT_EQ(KvoSocketRead(-1, buffer, sizeof buffer), -1);
}

TEST(Sockets, WritingToAClosedPeerFailsWithoutASignal) {
  Link link;
  KvoCloseSocket(link.server);
  link.server = INVALID_SOCKET;
  std::string block(65536, 'x');
  int result = 0;
  // The first 64 KiB writes can succeed into socket buffers. Writing continues, up to 100 blocks,
  // until the closed peer's reset makes one fail.
  for (int i = 0; i < 100 && result >= 0; ++i)
    result = KvoSocketWrite(link.client, block.data(), static_cast<int>(block.size()));
  EXPECT_EQ(result, -1);  // the process is still alive: no SIGPIPE
}

TEST(Sockets, PrintfCutsLongTextAndSkipsEmptyText) {
  Link link;
  // Empty output sends nothing and returns 0. Longer output is cut to 16383 bytes, as the
  // 20000-character case shows.
  EXPECT_EQ(KvoSocketPrintf(link.client, "%s", ""), 0);
  std::string longText(20000, 'y');
  EXPECT_EQ(KvoSocketPrintf(link.client, "%s", longText.c_str()), 16383);
  EXPECT_EQ(readAll(link.server, 16383), std::string(16383, 'y'));
}

TEST(Sockets, ListenerOnEveryAddressAcceptsLoopbackAndGivesThePeer) {
  SOCKET listener = INVALID_SOCKET;
  // Port 0 lets the system choose, and the listener binds to every address.
  ASSERT_EQ(KvoCreateListenSocket(&listener, 0), 0);
  in_addr_t address = 1;
  int port = boundPort(listener, &address);
  EXPECT_EQ(address, htonl(INADDR_ANY));
  SOCKET client = INVALID_SOCKET;
  ASSERT_EQ(KvoCreateClientSocket("localhost", port, &client), 0);
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  SOCKET server = KvoAccept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
  ASSERT_NE(server, INVALID_SOCKET);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
  KvoCloseSocket(server);
  KvoCloseSocket(client);
  KvoCloseSocket(listener);
}

TEST(Sockets, AcceptExTakesOnlyThePeerAddress) {
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  ASSERT_EQ(KvoCreateDynamicListenSocket(&listener, &port), 0);
  sockaddr_in expected{};
  expected.sin_family = AF_INET;
  expected.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The client's port is ephemeral, so only the address is compared.
  expected.sin_port = htons(1);  // the port does not matter

  SOCKET stranger = connectFrom("127.0.0.2", port);
  // A non-null marker that is never dereferenced, so the test can see the failed accept reset it
  // to null.
  KvoAcceptFilter* filter = reinterpret_cast<KvoAcceptFilter*>(1);
  EXPECT_EQ(KvoAcceptEx(listener, &filter, nullptr, nullptr, &expected, 7), INVALID_SOCKET);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(filter, nullptr);
  char c;
  EXPECT_EQ(readAll(stranger, 1), "");  // the stranger sees its connection end
  close(stranger);

  SOCKET friendly = connectFrom("127.0.0.1", port);
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  SOCKET accepted = KvoAcceptEx(listener, &filter, reinterpret_cast<sockaddr*>(&peer), &peerLen, &expected, 7);
  ASSERT_NE(accepted, INVALID_SOCKET);
  ASSERT_NE(filter, nullptr);
  // On success the filter records the expected address and the value 7, and it is handed back to
  // KvoCloseSocketEx.
  EXPECT_EQ(filter->peer, &expected);
  EXPECT_EQ(filter->value, 7);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(KvoSocketWrite(friendly, "k", 1), 1);
  EXPECT_EQ(KvoSocketRead(accepted, &c, 1), 1);
  EXPECT_EQ(KvoCloseSocketEx(accepted, filter), 0);
  close(friendly);
  KvoCloseSocket(listener);
}

TEST(Sockets, FailedConnectionsCloseAndClearTheSocket) {
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  ASSERT_EQ(KvoCreateDynamicListenSocket(&listener, &port), 0);
  KvoCloseSocket(listener);  // nobody listens on port now

  // Preset to a non-invalid value, so the test shows that a failed connect clears it to
  // INVALID_SOCKET.
  SOCKET out = 12345;
  EXPECT_EQ(KvoCreateClientSocket("127.0.0.1", port, &out), ECONNREFUSED);
  EXPECT_EQ(out, INVALID_SOCKET);
  EXPECT_EQ(KvoCreateClientSocket(nullptr, port, &out), EINVAL);
  // 70000 is outside the 16-bit port range, and -1 is no valid listen port. Both give EINVAL.
  EXPECT_EQ(KvoCreateClientSocket("127.0.0.1", 70000, &out), EINVAL);
  EXPECT_EQ(KvoCreateListenSocket(&out, -1), EINVAL);
}

TEST(Sockets, UnresolvableNamesFailWithoutTryingTheirBytesAsAnAddress) {
  // Quick failure where a name server cannot be reached.
  testsupport::ScopedEnv resolver("RES_OPTIONS", "timeout:1 attempts:1");
  SOCKET listener = INVALID_SOCKET;
  ASSERT_EQ(KvoCreateListenSocket(&listener, 0), 0);
  int port = boundPort(listener);

  // Four bytes that, taken as an address, are 127.1.1.1: reachable here.
  SOCKET out = INVALID_SOCKET;
  EXPECT_NE(KvoCreateClientSocket("\x7f\x01\x01\x01", port, &out), 0);
  EXPECT_EQ(out, INVALID_SOCKET);
  int err = -1;
  // The listener has nothing pending, so no connection reached it through the name's bytes.
  EXPECT_EQ(KvoSocketReadSelect(listener, &kNoWait, &err), 0);  // nothing connected
  EXPECT_NE(KvoCreateClientSocket("no-such-host.invalid", port, &out), 0);
  KvoCloseSocket(listener);
}

TEST(Sockets, WaitsReportAClosedDescriptor) {
  SOCKET s = KvoCreateSocket();
  ASSERT_NE(s, INVALID_SOCKET);
  close(s);
  int err = 0;
  // A closed descriptor makes both waits return -1 with EBADF stored in err.
  EXPECT_EQ(KvoSocketReadSelect(s, &kNoWait, &err), -1);
  EXPECT_EQ(err, EBADF);
  EXPECT_EQ(KvoSocketWriteSelect(s, &kNoWait, &err), -1);
  EXPECT_EQ(err, EBADF);
}

TEST(Sockets, NewSocketsNeverTakeDescriptorZero) {
  // Forked so that closing descriptor 0 does not affect the test process. The child exits 0 only
  // if the new socket lands above 2.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(0);
    SOCKET s = KvoCreateSocket();
    _exit(s > 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
