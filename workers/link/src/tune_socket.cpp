/*
 * Sets the options of a link socket once it is open, and turns lingering off again just before
 * closing it. Each setsockopt result is only logged, never checked, so an option the system
 * refuses leaves the socket working with its default.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "workerlink/packets.h"

namespace workerlink {

void TuneSocket(SOCKET socket, Logger* logger) {
  static const char kContext[] = "TuneSocket";
  Logger_LogDebug(logger, kContext, "Tuning socket %d", socket);

  linger hold{};
  hold.l_onoff = 1;
  // With lingering on, close waits until unsent data has gone out or kLingerSeconds have passed.
  hold.l_linger = workerlink::kLingerSeconds;
  int rc = setsockopt(socket, SOL_SOCKET, SO_LINGER, &hold, sizeof hold);
  Logger_LogDebug(logger, kContext, "setsockopt(SO_LINGER) => %d", rc);

  const int size = workerlink::kSocketBufferBytes;
  int old = 0;
  socklen_t length = sizeof old;
  // The old buffer size is read only so that it can be logged.
  rc = getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &old, &length);
  Logger_LogDebug(logger, kContext, "getsockopt(SO_SNDBUF) => %d, buflen=%d", rc, old);
  rc = setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  Logger_LogDebug(logger, kContext, "setsockopt(SO_SNDBUF,%d) => %d", size, rc);

  old = 0;
  length = sizeof old;
  rc = getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &old, &length);
  Logger_LogDebug(logger, kContext, "getsockopt(SO_RCVBUF) => %d, buflen=%d", rc, old);
  rc = setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  Logger_LogDebug(logger, kContext, "setsockopt(SO_RCVBUF,%d) => %d", size, rc);

  // Packets are whole messages sent one at a time; holding a small one back
  // until the last is acknowledged costs a delayed-ACK wait per exchange.
  const int on = 1;
  rc = setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Logger_LogDebug(logger, kContext, "setsockopt(TCP_NODELAY) => %d", rc);
}

int CloseLinkStream(SOCKET socket) {
  // Both INVALID_SOCKET and 0 count as no socket: nothing is closed and 0 is returned.
  if (socket == INVALID_SOCKET || socket == 0) return 0;
  linger plain{};
  // A zeroed linger turns lingering off, so close returns at once instead of waiting out
  // kLingerSeconds.
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &plain, sizeof plain);
  return KvoCloseSocket(socket);
}

}  // namespace workerlink
