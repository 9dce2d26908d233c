// The extension's end of the worker link: listening, accepting only the
// worker's own connections, the packet reader and the handshake reply.
#ifndef HOSTEXT_LINK_SERVER_H
#define HOSTEXT_LINK_SERVER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ase_context.h"

// A packet no larger than this is read; every length on the link is checked
// against the packet's count.
constexpr size_t kMaxPacketBytes = 0x10000000;

struct DecodedPacket {
  int32_t type = 0;   // WorkerPacketType
  std::string data;   // error, text or binary bytes without trailing NULs
  std::string name;   // property or information name, at most 254 bytes
  std::string value;  // its value without trailing NULs
};

enum DecodeEnd { DecodeFailed = 0, DecodeEndOfStream = 1 };

// One packet, or null: then *end tells a failure (message and out code set)
// from an orderly end of the stream before a packet began (nothing set).
DecodedPacket* QelDecodeFromSocket(SOCKET socket, int seconds, Logger* logger, char* message, int messageSize,
                                   int* outCode, DecodeEnd* end);

// Listening socket on the loopback interface and its port; 0 or an errno value.
int Link_Listen(SOCKET* listener, int* port);
// The next connection that comes from the worker process or one of its
// descendants; others are closed and the wait goes on. -1 after the time limit
// or when the worker ended (vyk_message and vyk_result set).
SOCKET AcceptSocket(AseContext* context, SOCKET listener, int seconds, uint32_t pid);
void TuneSocket(AseContext* context, SOCKET socket);
void TerminationHandshakeReply(SOCKET socket);

// Whether the peer of a connection accepted on this host belongs to process
// pid or one of its descendants (through /proc).
bool Link_PeerIsProcessTree(SOCKET accepted, uint32_t pid);

#endif

// The search hits of the context's text field and its distinct hit words
// (compared without regard to case, spelled as at their first hit). The hit
// array (int32 pairs of 1-based position and length) comes from the runtime
// and is freed with VykDeallocate; null with the status in *hitCount on failure.
int32_t* Hostext_ReadHitList(AseContext* context, int* hitCount, std::vector<std::string>* words);
