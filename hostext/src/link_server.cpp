// Listening, accepting, tuning, the packet reader and the handshake reply.
#include "link_server.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "baselib/process.h"
#include "workerlink/packets.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t toInt32(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

struct Reader {
  SOCKET socket;
  int seconds;
  Logger* logger;
  char* message;
  int messageSize;
  int* outCode;
  const char* ctx = "QelDecodeFromSocket";
  bool reported = false;

  void fail(int line, int code, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    reported = true;
    va_list args;
    va_start(args, format);
    if (message != nullptr && messageSize > 0) vsnprintf(message, static_cast<size_t>(messageSize), format, args);
    va_end(args);
    Logger_LogError(logger, ctx, code == 50008 ? 0 : code, "L%d - %s", line, message != nullptr ? message : "");
  }

  // Reads exactly n bytes: 1, 0 for an orderly end of the stream before the
  // first byte, -1 on failure.
  int readBytes(void* buffer, size_t n, bool boundary) {
    size_t got = 0;
    int wait = seconds > 0 ? seconds : 20;
    while (got < n) {
      pollfd p{socket, POLLIN, 0};
      int ready = poll(&p, 1, wait * 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        fail(309, 0, "Timeout while waiting for packet.");
        *outCode = 0;
        return -1;
      }
      if (ready < 0) {
        fail(302, 0, "Error while reading data. %s", strerror(errno));
        *outCode = 0;
        return -1;
      }
      ssize_t r = recv(socket, static_cast<char*>(buffer) + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        int error = r < 0 ? errno : 0;
        if (error == ECONNRESET || (r == 0 && boundary && got == 0)) {
          // The worker closed its stream between packets.
          Logger_LogWarning(logger, ctx, error, "Reading finished - no more data.");
          return error == ECONNRESET ? -2 : 0;
        }
        fail(275, error, "Error #%d while reading packet. %s", error, r == 0 ? "Connection closed." : strerror(error));
        *outCode = kCodeLink;
        return -1;
      }
      got += static_cast<size_t>(r);
    }
    return 1;
  }

  bool expectCode(char code, size_t* left) {
    unsigned char c = 0;
    if (*left < 1 || readBytes(&c, 1, false) != 1) return false;
    --*left;
    if (static_cast<char>(c) != code) {
      fail(347, 1, "Invalid data type code %d - expected %d ('%c')", c, code, code);
      *outCode = kCodeLink;
      return false;
    }
    return true;
  }

  // One element within the bytes left of the packet.
  bool readElement(char code, size_t* left, std::string* out) {
    if (!expectCode(code, left)) return false;
    unsigned char head[4];
    if (*left < 4 || readBytes(head, 4, false) != 1) return false;
    *left -= 4;
    int32_t length = toInt32(head);
    if (length < 0 || static_cast<size_t>(length) > *left) return false;
    if (length == 0) {
      Logger_LogDebug(logger, ctx, "Zero-length string received");
      out->clear();
      return true;
    }
    size_t n = static_cast<size_t>(length);
    Logger_LogDebug(logger, ctx, "Allocated %zu byte recieving buffer", n + 4);
    out->assign(n, '\0');
    if (readBytes(out->data(), n, false) != 1) return false;
    *left -= n;
    while (!out->empty() && out->back() == '\0') out->pop_back();
    return true;
  }
};

}  // namespace

DecodedPacket* QelDecodeFromSocket(SOCKET socket, int seconds, Logger* logger, char* message, int messageSize,
                                   int* outCode, DecodeEnd* end) {
  Reader r{socket, seconds, logger, message, messageSize, outCode};
  *end = DecodeFailed;
  unsigned char head[4];
  int rc = r.readBytes(head, 4, true);
  if (rc != 1) {
    if (rc == 0 || rc == -2) *end = DecodeEndOfStream;
    else Logger_LogError(logger, r.ctx, *outCode, "L%d: Premature exit from decoder", 475);
    return nullptr;
  }
  int32_t count = toInt32(head);
  Logger_LogDebug(logger, r.ctx, "Reading %d byte packet", count);
  if (count < 5 || static_cast<size_t>(count) > kMaxPacketBytes) {
    r.fail(475, kCodeLink, "Invalid packet size %d", count);
    *outCode = kCodeLink;
    return nullptr;
  }
  size_t left = static_cast<size_t>(count);
  unsigned char typeBytes[4];
  if (!r.expectCode(workerlink::kTypeCode, &left) || r.readBytes(typeBytes, 4, false) != 1) {
    if (!r.reported) {
      r.fail(505, kCodeLink, "Unable to decode packet (incomplete)");
      *outCode = kCodeLink;
    }
    Logger_LogError(logger, r.ctx, kCodeLink, "L%d: Premature exit from decoder", 512);
    return nullptr;
  }
  left -= 4;
  auto* packet = new DecodedPacket();
  packet->type = toInt32(typeBytes);
  bool ok = true;
  switch (packet->type) {
    case workerlink::PacketText:
      Logger_LogDebug(logger, r.ctx, "Reading text data");
      ok = r.readElement(workerlink::kStringCode, &left, &packet->data);
      break;
    case workerlink::PacketError:
      Logger_LogDebug(logger, r.ctx, "Reading error message");
      ok = r.readElement(workerlink::kStringCode, &left, &packet->data);
      break;
    case workerlink::PacketProperty:
    case workerlink::PacketInfo:
      Logger_LogDebug(logger, r.ctx, packet->type == workerlink::PacketProperty ? "Reading multi-byte character property"
                                                                     : "Reading info chunk");
      ok = r.readElement(workerlink::kStringCode, &left, &packet->name);
      if (ok) {
        if (packet->name.size() > workerlink::kPropertyNameMax) packet->name.resize(workerlink::kPropertyNameMax);
        Logger_LogDebug(logger, r.ctx, "Property name read: \"%s\"", packet->name.c_str());
        ok = r.readElement(workerlink::kStringCode, &left, &packet->value);
        if (ok) Logger_LogDebug(logger, r.ctx, "Property value read: \"%s\"", packet->value.c_str());
      }
      break;
    case workerlink::PacketBinary:
      Logger_LogDebug(logger, r.ctx, "Reading binary data");
      ok = r.readElement(workerlink::kBinaryCode, &left, &packet->data);
      break;
    case workerlink::PacketHandshake:
      Logger_LogDebug(logger, r.ctx, "Handshake read");
      break;
    default:
      r.fail(652, kCodeLink, "Protocol error: invalid packet type '%d'\n", packet->type);
      *outCode = kCodeLink;
      delete packet;
      Logger_LogError(logger, r.ctx, kCodeLink, "L%d: Premature exit from decoder", 708);
      return nullptr;
  }
  if (!ok) {
    if (!r.reported) {
      r.fail(669, kCodeLink, "Unable to decode packet (incomplete)");
      *outCode = kCodeLink;
    }
    delete packet;
    Logger_LogError(logger, r.ctx, *outCode, "L%d: Premature exit from decoder", 708);
    return nullptr;
  }
  if (left != 0) {
    // Skip what the count claims beyond the elements, so the next packet
    // starts where it should.
    Logger_LogWarning(logger, r.ctx, kCodeLink, "L%d: Incorrect package size (difference is %zu bytes)", 659, left);
    char skip[4096];
    while (left > 0) {
      size_t n = left < sizeof skip ? left : sizeof skip;
      if (r.readBytes(skip, n, false) != 1) {
        if (!r.reported) r.fail(669, kCodeLink, "Unable to decode packet (incomplete)");
        delete packet;
        return nullptr;
      }
      left -= n;
    }
  }
  return packet;
}

int Link_Listen(SOCKET* listener, int* port) {
  KvoStartNetwork();
  return KvoCreateDynamicListenSocket(listener, port);
}

SOCKET AcceptSocket(AseContext* context, SOCKET listener, int seconds, uint32_t pid) {
  const char* ctx = "AcceptSocket";
  FilterData* d = Data(context);
  const auto start = Clock::now();
  int error = 0;
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    int ready = poll(&p, 1, 1000);
    if (ready > 0) {
      SOCKET s = KvoAccept(listener, nullptr, nullptr);
      if (s < 0) {
        error = errno;
        break;
      }
      // The document goes only to the worker this call started.
      if (Link_PeerIsProcessTree(s, pid)) return s;
      Logger_LogWarning(context->logger, ctx, 0, "Refused a connection that did not come from the worker process.");
      KvoCloseSocket(s);
    }
    if (pid != 0) {
      uint32_t code = 0;
      int state = KvoWaitProcess(pid, 0, &code);
      if (state != 0) {
        if (state < 0) code = 0;
        Hostext_SetMessage(context, "Orvoqel worker process exited prematurely with code #%d.\n", static_cast<int>(code));
        Logger_LogError(context->logger, ctx, static_cast<int>(code), "Orvoqel worker process exited prematurely with code #%d.",
                        static_cast<int>(code));
        d->vyk_result = static_cast<int>(code);
        return -1;
      }
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    if (seconds > 0 && elapsed > seconds) break;
  }
  Hostext_SetMessage(context, "Timed out waiting for worker process to connect.\n");
  Logger_LogError(context->logger, ctx, 0, "Timed out waiting for worker process to connect.");
  d->vyk_result = error;
  return -1;
}

void TuneSocket(AseContext* context, SOCKET socket) {
  const char* ctx = "TuneSocket";
  Logger* logger = context->logger;
  Logger_LogDebug(logger, ctx, "Tuning socket %d", socket);
  linger l{1, workerlink::kLingerSeconds};
  int rc = setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Logger_LogDebug(logger, ctx, "setsockopt(SO_LINGER) => %d", rc);
  const int options[2] = {SO_SNDBUF, SO_RCVBUF};
  const char* names[2] = {"SO_SNDBUF", "SO_RCVBUF"};
  for (int i = 0; i < 2; ++i) {
    int size = 0;
    socklen_t length = sizeof size;
    rc = getsockopt(socket, SOL_SOCKET, options[i], &size, &length);
    Logger_LogDebug(logger, ctx, "getsockopt(%s) => %d, buflen=%d", names[i], rc, size);
    size = workerlink::kSocketBufferBytes;
    rc = setsockopt(socket, SOL_SOCKET, options[i], &size, sizeof size);
    Logger_LogDebug(logger, ctx, "setsockopt(%s,%d) => %d", names[i], size, rc);
  }
}

void TerminationHandshakeReply(SOCKET socket) {
  strbuf* reply = strbuf_create(16, "");
  if (reply == nullptr) return;
  if (workerlink::BuildWorkerPacket(reply, 1, workerlink::PacketHandshake, nullptr, 0)) {
    pollfd p{socket, POLLOUT, 0};
    if (poll(&p, 1, 5000) > 0 && (p.revents & POLLOUT) != 0) {
      send(socket, strbuf_get(reply), static_cast<size_t>(strbuf_length(reply)), MSG_NOSIGNAL);
    }
  }
  strbuf_destroy(reply);
}
