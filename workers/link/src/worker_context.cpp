#include <cstring>

#include "workerlink/worker_context.h"

namespace workerlink {

void WorkerContext_Init(WorkerContext* context) {
  std::memset(context, 0, sizeof *context);
  context->inputSocket = INVALID_SOCKET;
  context->outputSocket = INVALID_SOCKET;
  context->timeout = workerlink::kWorkerTimeoutSeconds;
}

}  // namespace workerlink
