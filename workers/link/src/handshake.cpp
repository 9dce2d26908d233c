/*
 * Runs the closing handshake of a link over the output socket. TerminationHandshakeRequest sends
 * one of two fixed requests chosen by the framing version, waits for a reply of the same size, and
 * in the legacy framing also checks the reply's type. Each failure on that side is only logged, so
 * shutdown proceeds either way. TerminationHandshakeReply is the answering side: it builds a
 * handshake packet with BuildWorkerPacket and sends it. ReadReply gathers the reply across partial
 * receives.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "workerlink/error_text.h"
#include "workerlink/packet_reader.h"
#include "workerlink/packets.h"

namespace workerlink {

namespace {

const char kContext[] = "TerminationHandshakeRequest";

// Reads exactly size bytes unless the stream ends, fails or stays silent.
size_t ReadReply(SOCKET socket, char* buffer, size_t size, int seconds, int* error) {
  // Each receive gets its own full wait, so the whole reply may take several time-outs. On a short
  // count, *error holds ETIMEDOUT, the wait's error, errno, or 0 for an orderly close.
  size_t got = 0;
  *error = 0;
  while (got < size) {
    TIMEVAL limit{seconds, 0};
    int waitError = 0;
    int ready = KvoSocketReadSelect(socket, &limit, &waitError);
    if (ready <= 0) {
      *error = ready < 0 ? waitError : ETIMEDOUT;
      break;
    }
    ssize_t n = recv(socket, buffer + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

void TerminationHandshakeRequest(SOCKET outputSocket, int timeoutSeconds, int ioVersion, Logger* logger) {
  // Descriptor 0 counts as not open, just like INVALID_SOCKET.
  if (outputSocket == INVALID_SOCKET || outputSocket == 0) return;
  static const char kCurrent[workerlink::kHandshakeSize] = {5, 0, 0, 0, 'I', 5, 0, 0, 0};
  static const char kLegacy[workerlink::kLegacyHeaderSize] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const char* request = ioVersion >= 1 ? kCurrent : kLegacy;
  const size_t size = ioVersion >= 1 ? sizeof kCurrent : sizeof kLegacy;

  TIMEVAL limit{timeoutSeconds, 0};
  int error = 0;
  // Even when the request could not be sent, the reply is still awaited below.
  if (KvoSocketWriteSelect(outputSocket, &limit, &error) <= 0) {
    Logger_LogWarning(logger, kContext, error, "Timed out while waiting to send handshake request.");
  } else {
    int sent = KvoSocketWrite(outputSocket, request, static_cast<int>(size));
    if (sent > 0) Logger_LogDebug(logger, kContext, "%d byte handshake request sent.", sent);
  }

  // The read wait gets a fresh, full time-out.
  limit = TIMEVAL{timeoutSeconds, 0};
  int ready = KvoSocketReadSelect(outputSocket, &limit, &error);
  if (ready < 0) {
    Logger_LogError(logger, kContext, error, "Error while waiting for handshake response. %s\n",
                    workerlink::SystemErrorText(error).c_str());
    return;
  }
  if (ready == 0) {
    Logger_LogWarning(logger, kContext, 0, "Timed out waiting for handshake response.\n");
    return;
  }
  char reply[workerlink::kLegacyHeaderSize] = {};
  size_t got = ReadReply(outputSocket, reply, size, timeoutSeconds, &error);
  if (got < size) {
    Logger_LogWarning(logger, kContext, error, "Could not read handshake response. %s",
                      error != 0 ? workerlink::SystemErrorText(error).c_str() : "The connection was closed.");
    return;
  }
  // Only a legacy reply is checked: its first four bytes are decoded little-endian as the packet
  // type. A current-framing reply is accepted once all its bytes have arrived.
  if (ioVersion < 1) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply);
    const auto type =
        static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
    if (type != PacketHandshake) {
      Logger_LogWarning(logger, kContext, 0, "Invalid handshake response (type #%d).", type);
      return;
    }
  }
  Logger_LogInfo(logger, kContext, "Shook hands with filter. Shutdown is ok.");
}

// Waits at most five seconds for the socket to become writable. MSG_NOSIGNAL makes a closed peer
// produce an error instead of SIGPIPE. The outcome of send is not passed back to the caller.
void TerminationHandshakeReply(SOCKET socket, int ioVersion) {
  strbuf* reply = strbuf_create(16, "");
  if (reply == nullptr) return;
  if (BuildWorkerPacket(reply, ioVersion, PacketHandshake, nullptr, 0)) {
    pollfd p{socket, POLLOUT, 0};
    if (poll(&p, 1, 5000) > 0 && (p.revents & POLLOUT) != 0) {
      send(socket, strbuf_get(reply), static_cast<size_t>(strbuf_length(reply)), MSG_NOSIGNAL);
    }
  }
  strbuf_destroy(reply);
}

}  // namespace workerlink
