// The worker side of the worker link's output stream: the formats' constants
// (shared with the caller's reader, packet_reader.h), packet building in
// both framings, the timed send, the packet writers (or their file forms
// when there is no link) and the termination handshake.
#ifndef WORKERLINK_PACKETS_H
#define WORKERLINK_PACKETS_H

#include <stddef.h>
#include <stdint.h>

#include "workerlink/worker_context.h"

namespace workerlink {

enum WorkerPacketType : int32_t {
  PacketError = -1,
  PacketText = 1,
  PacketProperty = 2,
  PacketBinary = 3,
  PacketInfo = 4,
  PacketHandshake = 5,
};

constexpr char kTypeCode = 'I';
constexpr char kStringCode = 'S';
constexpr char kBinaryCode = 'B';
constexpr size_t kHandshakeSize = 9;      // WorkerPacket framing
constexpr size_t kLegacyHeaderSize = 12;  // {type, 0, payload length}
constexpr size_t kLegacyNameSize = 256;   // char[256] of a LegacyNamedValue
constexpr size_t kLegacyNamedValueHead = 264;
// Names the caller keeps (a property name; an information name in the legacy framing).
constexpr size_t kPropertyNameMax = 254;
constexpr size_t kLegacyInfoNameMax = 255;
// A packet no larger than this is read; every length on the link is checked
// against the packet's count.
constexpr size_t kMaxPacketBytes = 0x10000000;  // 256 MiB
constexpr size_t kFormattedTextSize = 2048;     // formatted texts keep 2047 bytes
constexpr int kSocketBufferBytes = 66560;
// The caller listens on the IPv4 loopback; the address itself spares each
// connection a name lookup through the resolver's files.
constexpr char kLinkHost[] = "127.0.0.1";
constexpr int kLingerSeconds = 20;

// One element of a packet: its code byte and its bytes.
struct PacketElement {
  char code;
  const char* data;
  size_t length;
};

// The wire bytes of one packet in the framing of ioVersion (1 or more:
// WorkerPacket; 0 or below: LegacyPacketHeader and payload). False when the
// packet cannot be framed (a length beyond int32, or elements the type does
// not take).
bool BuildWorkerPacket(strbuf* packet, int ioVersion, int32_t type, const PacketElement* elements, size_t count);

// Builds the packet for the context's I/O version and sends it on the output
// socket; the bytes sent, or -1 with *error set.
int SendWorkerPacket(WorkerContext* context, int32_t type, const PacketElement* elements, size_t count, int* error);

// Tries to connect to kLinkHost:port until more than context->timeout whole
// seconds have passed; the tuned socket, or -1 after the failure was logged.
// output: 0 for the input stream, 1 for the output stream.
SOCKET ConnectLinkStream(WorkerContext* context, int port, int output);

void TuneSocket(SOCKET socket, Logger* logger);
// Closes a link stream at the end of the run. Linux delivers what is still
// queued after a plain close; a lingering close would only block until the
// caller acknowledges the end of the stream (a delayed ACK, some 40 ms).
// 0, or -1 with errno when the close failed.
int CloseLinkStream(SOCKET socket);
// Sends all bytes on the context's output socket, waiting for writability
// in steps of the worker time-out; the bytes sent, or -1 with *error set
// and the failure noted on the context.
int __socketwrite(WorkerContext* context, const char* data, int length, int* error);
void AppendStringElement(strbuf* packet, const char* bytes, int length);

int QYWriteError(WorkerContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
int QYWriteInfo(WorkerContext* context, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Name and value are UTF-8; without "-unicode" they go out in the ANSI code page.
int QYWritePropertyA(WorkerContext* context, const char* name, int nameLength, const char* value, int valueLength);

void TerminationHandshakeRequest(SOCKET outputSocket, int timeoutSeconds, int ioVersion, Logger* logger);

}  // namespace workerlink

#endif
