// The extension's end of the worker link: listening, accepting only the
// worker's own connections and tuning them.
#ifndef HOSTEXT_LINK_SERVER_H
#define HOSTEXT_LINK_SERVER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "context.h"
#include "workerlink/packet_reader.h"

namespace hostext {

// The drivers read the worker's packets with workerlink's reader; a broken
// packet leaves kCodeLink as its code.
constexpr workerlink::DecodeRules kLinkDecodeRules{kCodeLink};

// Listening socket on the loopback interface and its port; 0 or an errno value.
int Link_Listen(SOCKET* listener, int* port);
// The next connection that comes from the worker process or one of its
// descendants; others are closed and the wait goes on. -1 after the time limit
// or when the worker ended (vyk_message and vyk_result set).
SOCKET AcceptSocket(AseContext* context, SOCKET listener, int seconds, uint32_t pid);
void TuneSocket(AseContext* context, SOCKET socket);

// Whether the peer of a connection accepted on this host belongs to process
// pid or one of its descendants (through /proc).
bool Link_PeerIsProcessTree(SOCKET accepted, uint32_t pid);

}  // namespace hostext

#endif
