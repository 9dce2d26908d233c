// The state of one worker run, shared by the worker-link routines of both
// workers (htmlrunner and textrunner).
#ifndef WORKERLINK_WORKER_CONTEXT_H
#define WORKERLINK_WORKER_CONTEXT_H

#include <stdint.h>
#include <stdio.h>

#include "baselib/logging.h"
#include "baselib/sockets.h"
#include "baselib/strbuf.h"

namespace workerlink {

struct CachedReader;

constexpr int kWorkerTimeoutSeconds = 20;
constexpr int kPathSize = 1024;  // 1023 bytes and the NUL

enum InputMode : int32_t { InputNone = 0, InputFile = 1, InputStream = 2 };
enum OutputMode : int32_t { OutputNone = 0, OutputFile = 1, OutputStream = 2 };

// Zero-filled at start (WorkerContext_Init); the field order is that of the link.
struct WorkerContext {
  SOCKET inputSocket;   // -1 when not opened
  SOCKET outputSocket;  // -1 when not opened
  FILE* inputFile;      // file or console mode, else null
  FILE* outputFile;
  char documentName[kPathSize];
  char outputPath[kPathSize];
  char archivePath[kPathSize];
  int32_t linkMode;      // 1: packets go to the output stream
  int32_t ioVersion;     // "-ioversion", 0 by default: legacy framing
  int32_t unicode;       // "-unicode"
  int32_t console;       // "-tty"
  int32_t timeout;       // seconds, always kWorkerTimeoutSeconds
  int32_t inputMode;     // workerlink::InputMode
  int32_t outputMode;    // workerlink::OutputMode
  strbuf* textBuffer;    // held text, created on first use
  CachedReader* reader;  // over the input stream, or null
  Logger* logger;        // null when logging is off
  // The first failed write of results (output stream or output file): its
  // error number, 0 while every write went through. A run with such a
  // failure has not delivered its results and must not end as a success.
  int32_t writeError;
  // 1 when the last byte written to the output file did not end a line, so
  // the next result line of the file form starts on a line of its own.
  int32_t outputMidLine;
};

// Zero-fills the context; no sockets, the worker time-out of 20 seconds.
void WorkerContext_Init(WorkerContext* context);

// Keeps error as the context's write failure unless one is already kept.
void NoteWriteFailure(WorkerContext* context, int error);

// Writes results to the context's output file: length bytes, flushed, so a
// full disk or a closed pipe shows at once. The bytes written, or -1 with
// the failure noted on the context.
int WriteOutputFile(WorkerContext* context, const char* data, size_t length);

// Flushes and closes the output file (standard output is only flushed) and
// clears it from the context; false when that failed (noted on the context).
bool CloseOutputFile(WorkerContext* context);

}  // namespace workerlink

#endif
