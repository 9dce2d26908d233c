/*
 * Connects one link stream, input or output, to the link host on the given port. It retries about
 * every millisecond, tunes the first socket that connects, and otherwise logs the last error and
 * returns INVALID_SOCKET.
 */
#include <time.h>

#include <cerrno>

#include "baselib/clock.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace workerlink {

SOCKET ConnectLinkStream(WorkerContext* context, int port, int output) {
  static const char kContext[] = "Extractor";
  const char* which = output != 0 ? "output" : "input";
  const int64_t start = fphrtime();
  int error = 0;
  for (;;) {
    Logger_LogDebug(context->logger, kContext, "Trying to obtain %s stream on port %d...", which, port);
    SOCKET socket = INVALID_SOCKET;
    error = KvoCreateClientSocket(kLinkHost, port, &socket);
    if (error == 0) {
      TuneSocket(socket, context->logger);
      return socket;
    }
    // Elapsed nanoseconds are cut down to whole seconds, so with a time-out of 20 the retries stop
    // only after 21 seconds.
    if ((fphrtime() - start) / 1000000000LL > context->timeout) break;
    timespec pause{0, 1000000L};
    nanosleep(&pause, nullptr);
  }
  Logger_LogError(context->logger, kContext, error, "Could not obtain %s stream socket. %s", which,
                  SystemErrorText(error).c_str());
  return INVALID_SOCKET;
}

}  // namespace workerlink
