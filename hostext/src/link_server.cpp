// Listening, accepting and tuning; the packets are read by workerlink's reader.
#include "link_server.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "baselib/process.h"
#include "workerlink/packets.h"

namespace hostext {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Networking is started before the socket is created. The port is chosen when the socket is made
// and is returned through port.
int Link_Listen(SOCKET* listener, int* port) {
  KvoStartNetwork();
  return KvoCreateDynamicListenSocket(listener, port);
}

// Polls the listener in rounds of up to one second. Each round accepts at most one connection,
// then checks whether the worker has ended and whether the limit has passed. A limit of 0 or less
// waits without end, and elapsed must exceed seconds, so a limit of 5 ends after six whole
// seconds.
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
        // An accept failure ends the wait at once, and its errno becomes vyk_result.
        error = errno;
        break;
      }
      // The document goes only to the worker this call started.
      if (Link_PeerIsProcessTree(s, pid)) return s;
      Logger_LogWarning(context->logger, ctx, 0, "Refused a connection that did not come from the worker process.");
      KvoCloseSocket(s);
    }
    // A pid of 0 skips the process check and leaves only the time limit.
    if (pid != 0) {
      uint32_t code = 0;
      int state = KvoWaitProcess(pid, 0, &code);
      if (state != 0) {
        // Any nonzero state ends the wait; below zero, no exit code is taken and 0 is reported.
        if (state < 0) code = 0;
        Hostext_SetMessage(context, "Orvoqel worker process exited prematurely with code #%d.\n",
                           static_cast<int>(code));
        Logger_LogError(context->logger, ctx, static_cast<int>(code),
                        "Orvoqel worker process exited prematurely with code #%d.", static_cast<int>(code));
        d->vyk_result = static_cast<int>(code);
        return -1;
      }
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    if (seconds > 0 && elapsed > seconds) break;
  }
  Hostext_SetMessage(context, "Timed out waiting for worker process to connect.\n");
  Logger_LogError(context->logger, ctx, 0, "Timed out waiting for worker process to connect.");
  // error is 0 unless an accept failed.
  d->vyk_result = error;
  return -1;
}

// Sets a lingering close of kLingerSeconds and both buffer sizes to kSocketBufferBytes. Each
// result is only logged, so a refused option leaves that setting as it was and the rest still run.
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

}  // namespace hostext
