/*
 * Sends a whole buffer on the context's output socket, waiting for writability before each partial
 * write. It returns the byte count sent, or -1 with the first failure stored in *error and noted
 * on the context.
 */
#include <cerrno>

#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace workerlink {

int __socketwrite(WorkerContext* context, const char* data, int length, int* error) {
  if (error != nullptr) *error = 0;
  // A zero or negative length sends nothing, and 0 is returned.
  const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
  // A context time-out of 0 or less falls back to kWorkerTimeoutSeconds for each wait.
  const int seconds = context->timeout > 0 ? context->timeout : workerlink::kWorkerTimeoutSeconds;
  size_t sent = 0;
  int failure = 0;
  while (sent < total) {
    // No overall limit here: the caller's request time-out ends a stuck worker.
    TIMEVAL limit{seconds, 0};
    int waitError = 0;
    int ready = KvoSocketWriteSelect(context->outputSocket, &limit, &waitError);
    // A wait that ends with nothing ready starts another wait of the same length.
    if (ready == 0) continue;
    if (ready < 0) {
      failure = waitError != 0 ? waitError : EIO;
      break;
    }
    int n = KvoSocketWrite(context->outputSocket, data + sent, static_cast<int>(total - sent));
    if (n < 0) {
      // A write failure without an errno is reported as EIO, so the caller always gets a non-zero
      // code.
      failure = errno != 0 ? errno : EIO;
      break;
    }
    sent += static_cast<size_t>(n);
    Logger_LogDebug(context->logger, "__socketwrite", "%d bytes written to socket.", n);
  }
  if (failure != 0) {
    Logger_LogError(context->logger, "__socketwrite", failure, "ERROR #%d writing to socket: %s", failure,
                    workerlink::SystemErrorText(failure).c_str());
    if (error != nullptr) *error = failure;
    NoteWriteFailure(context, failure);
    return -1;
  }
  return static_cast<int>(sent);
}

}  // namespace workerlink
