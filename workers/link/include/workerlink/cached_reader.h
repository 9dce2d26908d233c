// The workers' reader over the input stream of the worker link: everything
// received is kept in a growing cache, so adapters can rewind, ask for the
// total length and read the document again.
#ifndef WORKERLINK_CACHED_READER_H
#define WORKERLINK_CACHED_READER_H

#include <stdint.h>

#include "workerlink/worker_context.h"

namespace workerlink {
constexpr int32_t kReaderByteLimit = 0x7FFFFFF;  // 134,217,727 bytes
constexpr int kReaderGrowth = 65536;             // the cache's first block
constexpr int kReaderLargestBlock = 4 << 20;     // later blocks double up to this
constexpr int kSeekStep = 1024;

class ReaderCache;

// Fields in order; callers always go through the operations.
struct CachedReader {
  Logger* logger;
  int32_t timeout;     // seconds
  ReaderCache* cache;  // every byte received so far
  int32_t offset;      // current position in the cache
  strbuf* errorText;
  int32_t errorNumber;  // 0 none, -1 time-out, else the system's error number
  int32_t failed;       // set for good by a failed or timed-out read
  int32_t atEnd;        // the source has no more bytes, or the limit is reached
  void* source;         // CachedSocketSource, owned by the reader
  int (*Tell)(CachedReader* reader);
  int (*Seek)(CachedReader* reader, int offset, int whence);
  int (*Read)(CachedReader* reader, void* destination, int size);
  int (*ReadString)(CachedReader* reader, strbuf* destination, int size);
  int (*GetError)(CachedReader* reader, strbuf* destination, int* errorNumber);
  // Waits for at least n more bytes (fewer at the end, the limit or a
  // failure); whatever else has already arrived is taken along.
  int (*ReadFromSource)(CachedReader* reader, ReaderCache* cache, int n);
};

// The source of a CachedSocketReader. A descriptor other than a socket (the
// console's standard input) is read the same way; a time-out of 0 or less
// waits without limit.
struct CachedSocketSource {
  SOCKET socket;
  int32_t timeout;    // seconds, the worker time-out
  int32_t byteLimit;  // kReaderByteLimit
};

// A new reader on descriptor with the limits above; null when out of memory.
CachedReader* NewCachedSocketReader(SOCKET descriptor, Logger* logger, int timeoutSeconds);
void DeleteCachedReader(CachedReader* reader);

// Creates the context's reader on its input socket unless it holds one.
void CreateCachedSocketReader(WorkerContext* context);
// Destroys the context's reader; the context's reader becomes null.
void DestroyCachedSocketReader(WorkerContext* context);

// The workers' ReadCallback for NopaOpenData; user is the WorkerContext.
// (null, 0) rewinds, (null, -1) answers the total length.
int WorkerReadCallback(unsigned char* buffer, int size, void* user);

}  // namespace workerlink

#endif
