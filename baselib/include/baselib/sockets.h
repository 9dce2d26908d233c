// IPv4 TCP streams: client connections, listening sockets, accepting
// (optionally from one peer address only), reading and writing that treat
// would-block as "nothing moved", and waits with a time limit.
// Sockets are close-on-exec; writes never raise SIGPIPE.
#ifndef BASELIB_SOCKETS_H
#define BASELIB_SOCKETS_H

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>
#include "baselib/export.h"

// A socket is a descriptor; 0 and INVALID_SOCKET both mean "no socket".
typedef int SOCKET;
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif
// Time limit of the wait routines; a null pointer waits without limit.
typedef struct timeval TIMEVAL;

// What KvoAcceptEx accepts: only connections from peer's address (any port).
// Taken zero-filled from the process heap; released by KvoCloseSocketEx.
typedef struct KvoAcceptFilter {
  const struct sockaddr_in* peer;  // the caller's; must outlive the accept
  int32_t value;                   // kept for the caller, not used
} KvoAcceptFilter;

// The network layer needs no start on this platform: both return 0.
KVO_API int KvoStartNetwork(void);
KVO_API int KvoStopNetwork(void);

KVO_API SOCKET KvoCreateSocket(void);
// Connects to the first IPv4 address of host (a name or a dotted address).
// 0 with the socket in *out, else an errno value with *out INVALID_SOCKET.
KVO_API int KvoCreateClientSocket(const char* host, int port, SOCKET* out);
// Listens on every local IPv4 address on port (0: a port the system picks).
KVO_API int KvoCreateListenSocket(SOCKET* out, int port);
// Listens on 127.0.0.1 on a port the system picks, given in *portOut.
KVO_API int KvoCreateDynamicListenSocket(SOCKET* out, int* portOut);

// Waits for the next connection; addr and addrLen (optional) get the peer.
KVO_API SOCKET KvoAccept(SOCKET listen, struct sockaddr* addr, socklen_t* addrLen);
// As KvoAccept, but a connection from another address than peer's is closed
// at once and the call fails (errno ECONNREFUSED). On success *filterOut
// (when given) receives the filter record.
KVO_API SOCKET KvoAcceptEx(SOCKET listen, KvoAcceptFilter** filterOut, struct sockaddr* addr, socklen_t* addrLen,
                           const struct sockaddr_in* peer, int32_t value);

// Byte count; 0 for would-block and for a peer that has closed; -1 on error.
KVO_API int KvoSocketRead(SOCKET s, void* buffer, int n);
KVO_API int KvoSocketWrite(SOCKET s, const void* buffer, int n);
// Formats into 16,384 bytes (longer text is cut) and writes it; 0 for an empty text.
KVO_API int KvoSocketPrintf(SOCKET s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Waits until s is readable (or has an error). 0: time is up (*errOut 0);
// -1: the wait failed (*errOut the error); positive: ready, with *errOut 0,
// or the socket's pending error when it reported one.
KVO_API int KvoSocketReadSelect(SOCKET s, const TIMEVAL* timeout, int* errOut);
// As KvoSocketReadSelect for writability; a socket error gives -1.
KVO_API int KvoSocketWriteSelect(SOCKET s, const TIMEVAL* timeout, int* errOut);

// Closes s; 0 and INVALID_SOCKET are not closed and give -1.
KVO_API int KvoCloseSocket(SOCKET s);
KVO_API int KvoCloseSocketEx(SOCKET s, KvoAcceptFilter* filter);

#endif
