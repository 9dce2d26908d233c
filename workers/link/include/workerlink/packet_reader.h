// The caller's side of the worker link's output stream: the packet reader
// and the handshake reply. The caller of this system reads the WorkerPacket
// framing; the legacy framing is read for workers run without "-ioversion".
#ifndef WORKERLINK_PACKET_READER_H
#define WORKERLINK_PACKET_READER_H

#include <stdint.h>

#include <string>

#include "baselib/logging.h"
#include "baselib/sockets.h"

namespace workerlink {

struct DecodedPacket {
  int32_t type = 0;   // WorkerPacketType
  std::string data;   // error, text or binary bytes without trailing NULs
  std::string name;   // property or information name, at most 254 bytes
  std::string value;  // its value without trailing NULs
};

enum DecodeEnd { DecodeFailed = 0, DecodeEndOfStream = 1 };

// What differs between the callers of the reader.
struct DecodeRules {
  int linkCode;              // the caller's code for a broken packet (the out code)
  bool legacy = false;       // LegacyPacketHeader framing instead of WorkerPacket
  bool strictCount = false;  // a count beyond the elements fails instead of being skipped with a warning
};

// One packet, or null: then *end tells a failure (message and out code set)
// from an orderly end of the stream before a packet began (nothing set).
// Each wait for data lasts up to seconds (20 when 0 or below). Sizes are
// checked against the count and kMaxPacketBytes; memory follows the bytes
// that arrive, not the sizes claimed.
DecodedPacket* QelDecodeFromSocket(SOCKET socket, int seconds, Logger* logger, char* message, int messageSize,
                                   int* outCode, DecodeEnd* end, const DecodeRules& rules);

// Answers the worker's TerminationHandshake in the framing of ioVersion
// (1 or more: the 9-byte packet; 0 or below: the 12-byte legacy header).
// Waits up to 5 seconds for the socket to take it; nothing is logged.
void TerminationHandshakeReply(SOCKET socket, int ioVersion = 1);

}  // namespace workerlink

#endif
