// The packet reader of the output stream. The numbers after "L" in its log
// lines tell the failing step; callers and their logs rely on them.
#include "workerlink/packet_reader.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "workerlink/packets.h"

namespace workerlink {

namespace {

// Element bytes are taken in blocks of this size, so a claimed length costs
// memory only as its bytes arrive.
constexpr size_t kReadBlock = 65536;

// Little-endian, matching the way the packet builder writes integers.
int32_t toInt32(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Trailing NULs are stripped from every element read, binary data included.
void dropTrailingNuls(std::string* text) {
  while (!text->empty() && text->back() == '\0') text->pop_back();
}

// Holds the state of one decode call. reported records that a failure text was already produced,
// so the generic "incomplete" message does not replace a more precise one.
struct Reader {
  SOCKET socket;
  int seconds;
  Logger* logger;
  char* message;
  int messageSize;
  int* outCode;
  int linkCode;
  const char* ctx = "QelDecodeFromSocket";
  bool reported = false;

  // Puts the failure's text into the caller's message, logs it as
  // "L<line><separator><text>" with logCode and hands the caller outCodeValue.
  void failWith(int line, const char* separator, int logCode, int outCodeValue, const char* format, va_list args) {
    reported = true;
    if (message != nullptr && messageSize > 0) vsnprintf(message, static_cast<size_t>(messageSize), format, args);
    Logger_LogError(logger, ctx, logCode, "L%d%s%s", line, separator, message != nullptr ? message : "");
    *outCode = outCodeValue;
  }

  // A read that failed: "L<line> - <text>".
  void fail(int line, int logCode, int outCodeValue, const char* format, ...) __attribute__((format(printf, 5, 6))) {
    va_list args;
    va_start(args, format);
    failWith(line, " - ", logCode, outCodeValue, format, args);
    va_end(args);
  }

  // A packet that is broken: "L<line>: <text>", logged and handed back with
  // the link code.
  void failLink(int line, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    failWith(line, ": ", linkCode, linkCode, format, args);
    va_end(args);
  }

  // Reads exactly n bytes: 1, 0 for an orderly end of the stream before the
  // first byte, -2 for a reset connection, -1 on failure.
  int readBytes(void* buffer, size_t n, bool boundary) {
    size_t got = 0;
    int wait = seconds > 0 ? seconds : 20;
    while (got < n) {
      pollfd p{socket, POLLIN, 0};
      int ready = poll(&p, 1, wait * 1000);
      if (ready < 0 && errno == EINTR) continue;
      // A time-out hands the caller code 0, not the link code.
      if (ready == 0) {
        fail(309, 0, 0, "Timeout while waiting for packet.");
        return -1;
      }
      if (ready < 0) {
        fail(302, 0, 0, "Error while reading data. %s", strerror(errno));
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
        fail(275, error, linkCode, "Error #%d while reading packet. %s", error,
             r == 0 ? "Connection closed." : strerror(error));
        return -1;
      }
      got += static_cast<size_t>(r);
    }
    return 1;
  }

  // Appends exactly n bytes to out, block by block.
  bool readInto(std::string* out, size_t n) {
    while (n > 0) {
      size_t block = n < kReadBlock ? n : kReadBlock;
      size_t at = out->size();
      out->resize(at + block);
      if (readBytes(out->data() + at, block, false) != 1) return false;
      n -= block;
    }
    return true;
  }

  // Fails without a message when the count has no byte left, so the caller reports the packet as
  // incomplete.
  bool expectCode(char code, size_t* left) {
    unsigned char c = 0;
    if (*left < 1 || readBytes(&c, 1, false) != 1) return false;
    --*left;
    if (static_cast<char>(c) != code) {
      fail(347, 1, linkCode, "Invalid data type code %d - expected %d ('%c')", c, code, code);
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
    out->clear();
    if (length == 0) {
      Logger_LogDebug(logger, ctx, "Zero-length string received");
      return true;
    }
    size_t n = static_cast<size_t>(length);
    Logger_LogDebug(logger, ctx, "Allocated %zu byte recieving buffer", n + 4);
    if (!readInto(out, n)) return false;
    *left -= n;
    dropTrailingNuls(out);
    return true;
  }

  // Reads the bytes the count claims beyond the elements, so the next packet
  // starts where it should.
  bool skip(size_t left) {
    char bytes[4096];
    while (left > 0) {
      size_t n = left < sizeof bytes ? left : sizeof bytes;
      if (readBytes(bytes, n, false) != 1) {
        // A reset here is no clean end: the packet is cut.
        if (!reported) failLink(669, "Unable to decode packet (incomplete)");
        return false;
      }
      left -= n;
    }
    return true;
  }

  DecodedPacket* current(DecodeEnd* end, bool strictCount);
  DecodedPacket* legacy(DecodeEnd* end);
};

// The count must be at least 5, to hold the type code and the type. left tracks the counted bytes
// not yet consumed.
DecodedPacket* Reader::current(DecodeEnd* end, bool strictCount) {
  unsigned char head[4];
  int rc = readBytes(head, 4, true);
  // At a boundary, a close or a reset is the normal end of the stream. A -1 result was already
  // reported by readBytes.
  if (rc != 1) {
    if (rc == 0 || rc == -2) *end = DecodeEndOfStream;
    else Logger_LogError(logger, ctx, *outCode, "L%d: Premature exit from decoder", 475);
    return nullptr;
  }
  int32_t count = toInt32(head);
  Logger_LogDebug(logger, ctx, "Reading %d byte packet", count);
  if (count < 5 || static_cast<size_t>(count) > kMaxPacketBytes) {
    failLink(475, "Invalid packet size %d", count);
    return nullptr;
  }
  size_t left = static_cast<size_t>(count);
  unsigned char typeBytes[4];
  // The type is read without checking left, because a count of at least 5 always leaves those 4
  // bytes.
  if (!expectCode(kTypeCode, &left) || readBytes(typeBytes, 4, false) != 1) {
    if (!reported) failLink(505, "Unable to decode packet (incomplete)");
    Logger_LogError(logger, ctx, linkCode, "L%d: Premature exit from decoder", 512);
    return nullptr;
  }
  left -= 4;
  auto* packet = new DecodedPacket();
  packet->type = toInt32(typeBytes);
  bool ok = true;
  switch (packet->type) {
    case PacketText:
      Logger_LogDebug(logger, ctx, "Reading text data");
      ok = readElement(kStringCode, &left, &packet->data);
      break;
    case PacketError:
      Logger_LogDebug(logger, ctx, "Reading error message");
      ok = readElement(kStringCode, &left, &packet->data);
      break;
    case PacketProperty:
    case PacketInfo:
      Logger_LogDebug(logger, ctx,
                      packet->type == PacketProperty ? "Reading multi-byte character property" : "Reading info chunk");
      ok = readElement(kStringCode, &left, &packet->name);
      if (ok) {
        // The name is cut to kPropertyNameMax for both property and info packets.
        if (packet->name.size() > kPropertyNameMax) packet->name.resize(kPropertyNameMax);
        Logger_LogDebug(logger, ctx, "Property name read: \"%s\"", packet->name.c_str());
        ok = readElement(kStringCode, &left, &packet->value);
        if (ok) Logger_LogDebug(logger, ctx, "Property value read: \"%s\"", packet->value.c_str());
      }
      break;
    case PacketBinary:
      Logger_LogDebug(logger, ctx, "Reading binary data");
      ok = readElement(kBinaryCode, &left, &packet->data);
      break;
    // A handshake carries no elements; any counted bytes are handled by the surplus check below.
    case PacketHandshake:
      Logger_LogDebug(logger, ctx, "Handshake read");
      break;
    default:
      failLink(652, "Protocol error: invalid packet type '%d'\n", packet->type);
      delete packet;
      Logger_LogError(logger, ctx, linkCode, "L%d: Premature exit from decoder", 708);
      return nullptr;
  }
  if (!ok) {
    if (!reported) failLink(669, "Unable to decode packet (incomplete)");
    delete packet;
    Logger_LogError(logger, ctx, *outCode, "L%d: Premature exit from decoder", 708);
    return nullptr;
  }
  // Surplus bytes are an error under a strict count. Otherwise they are a warning and are skipped.
  // A 10-byte text needs a count of 20, so a count of 24 leaves 4 bytes.
  if (left != 0) {
    if (strictCount) {
      failLink(659, "Incorrect package size (difference is %zu bytes)", left);
      delete packet;
      return nullptr;
    }
    Logger_LogWarning(logger, ctx, linkCode, "L%d: Incorrect package size (difference is %zu bytes)", 659, left);
    if (!skip(left)) {
      delete packet;
      return nullptr;
    }
  }
  return packet;
}

// {type, 0, payload length} and the payload; named values as LegacyNamedValue.
DecodedPacket* Reader::legacy(DecodeEnd* end) {
  unsigned char header[kLegacyHeaderSize];
  int rc = readBytes(header, sizeof header, true);
  if (rc != 1) {
    if (rc == 0 || rc == -2) *end = DecodeEndOfStream;
    else if (!reported) failLink(475, "Unable to decode packet (incomplete)");
    return nullptr;
  }
  const int32_t type = toInt32(header);
  const int32_t length = toInt32(header + 8);
  if (length < 0 || static_cast<size_t>(length) > kMaxPacketBytes) {
    failLink(475, "Invalid payload length %d", length);
    return nullptr;
  }
  std::string payload;
  if (!readInto(&payload, static_cast<size_t>(length))) {
    if (!reported) failLink(669, "Unable to decode packet (incomplete)");
    return nullptr;
  }
  auto* packet = new DecodedPacket();
  packet->type = type;
  if (type == PacketProperty || type == PacketInfo) {
    if (payload.size() < kLegacyNamedValueHead) {
      failLink(669, "Named value too short");
      delete packet;
      return nullptr;
    }
    packet->name = payload.substr(0, strnlen(payload.data(), kLegacyNameSize));
    const int32_t valueLength = toInt32(reinterpret_cast<const unsigned char*>(payload.data()) + kLegacyNameSize);
    if (valueLength < 0 || static_cast<size_t>(valueLength) != payload.size() - kLegacyNamedValueHead) {
      failLink(659, "Named value length mismatch");
      delete packet;
      return nullptr;
    }
    packet->value = payload.substr(kLegacyNamedValueHead);
  } else {
    packet->data = std::move(payload);
  }
  return packet;
}

}  // namespace

// *end stays DecodeFailed unless the stream closed cleanly at a packet boundary. The returned
// packet is allocated with new and belongs to the caller. The message and the caller's code are
// written only on failure.
DecodedPacket* QelDecodeFromSocket(SOCKET socket, int seconds, Logger* logger, char* message, int messageSize,
                                   int* outCode, DecodeEnd* end, const DecodeRules& rules) {
  Reader r{socket, seconds, logger, message, messageSize, outCode, rules.linkCode};
  *end = DecodeFailed;
  return rules.legacy ? r.legacy(end) : r.current(end, rules.strictCount);
}

}  // namespace workerlink
