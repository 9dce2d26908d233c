/*
 * Initialises a WorkerContext and handles its output file: writes that flush each time, a record
 * of the first write error, and a close that leaves stdout and stderr open.
 */
#include <cerrno>
#include <cstring>

#include "workerlink/worker_context.h"

namespace workerlink {

void WorkerContext_Init(WorkerContext* context) {
  // After zeroing, every pointer is null and every flag off. The sockets are then set to
  // INVALID_SOCKET, since 0 could be a real descriptor.
  std::memset(context, 0, sizeof *context);
  context->inputSocket = INVALID_SOCKET;
  context->outputSocket = INVALID_SOCKET;
  context->timeout = kWorkerTimeoutSeconds;
}

void NoteWriteFailure(WorkerContext* context, int error) {
  // Only the first failure is kept. A 0 code is stored as EIO, so a recorded failure never reads
  // as success.
  if (context->writeError == 0) context->writeError = error != 0 ? error : EIO;
}

int WriteOutputFile(WorkerContext* context, const char* data, size_t length) {
  FILE* file = context->outputFile;
  if (file == nullptr) return -1;
  // errno is cleared first, so a failure that sets none is recorded as EIO instead of a stale
  // code.
  errno = 0;
  const size_t written = length > 0 ? fwrite(data, 1, length, file) : 0;
  if (written != length || fflush(file) != 0) {
    NoteWriteFailure(context, errno);
    return -1;
  }
  // This records whether the last byte written ended a line; PROPERTY lines check it. An empty
  // write leaves the flag as it was.
  if (length > 0) context->outputMidLine = data[length - 1] != '\n' ? 1 : 0;
  return static_cast<int>(written);
}

bool CloseOutputFile(WorkerContext* context) {
  FILE* file = context->outputFile;
  // The field is cleared before closing, so later writes see no file even if the close fails.
  context->outputFile = nullptr;
  if (file == nullptr) return true;
  errno = 0;
  // An error left on the stream by an earlier write also makes the close return false.
  const bool failed = ferror(file) != 0;
  const bool standard = file == stdout || file == stderr;
  const int rc = standard ? fflush(file) : fclose(file);
  if (rc != 0 || failed) {
    NoteWriteFailure(context, errno);
    return false;
  }
  return true;
}

}  // namespace workerlink
