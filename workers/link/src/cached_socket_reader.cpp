// CachedSocketReader: a CachedReader whose source is a descriptor (the
// input socket, or the console's standard input).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "baselib/memory.h"
#include "workerlink/error_text.h"
#include "workerlink/cached_reader.h"

namespace workerlink {

namespace {

constexpr size_t kReceiveBlock = 65536;

CachedSocketSource* SourceOf(CachedReader* reader) { return static_cast<CachedSocketSource*>(reader->source); }

size_t Cached(const CachedReader* reader) { return static_cast<size_t>(strbuf_length(reader->cache)); }

void SetError(CachedReader* reader, int number, const char* text) {
  reader->errorNumber = number;
  strbuf_append(reader->errorText, text, -1);
}

// Room for n more bytes. Storage is reserved in powers of two (whole growth
// blocks), so a long document is not copied once per block.
bool MakeRoom(strbuf* cache, size_t n) {
  const size_t length = static_cast<size_t>(strbuf_length(cache));
  const size_t target = length + n + 1;
  const size_t reserved = std::bit_ceil(std::max<size_t>(length + 1, workerlink::kReaderGrowth));
  if (target <= reserved) return true;
  size_t want = std::min(std::bit_ceil(target), static_cast<size_t>(workerlink::kReaderByteLimit) + 1);
  if (want < target) want = target;
  return strbuf_reserve(cache, static_cast<int>(want - length)) == 0;
}

// Waits until fd is readable: 1 ready, 0 time is up, -1 with *error.
int WaitReadable(int fd, int seconds, int* error) {
  *error = 0;
  if (seconds > 0) {
    TIMEVAL limit{seconds, 0};
    int ready = KvoSocketReadSelect(fd, &limit, error);
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, -1);
    if (rc > 0) return (p.revents & POLLNVAL) ? (*error = EBADF, -1) : 1;
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

int ReadFromSource(CachedReader* reader, strbuf* cache, int n) {
  static const char kContext[] = "CachedSocketReader::ReadFromSource";
  CachedSocketSource* source = SourceOf(reader);
  Logger_LogDebug(reader->logger, kContext, "Reading from socket using timeout=%d", source->timeout);
  if (reader->failed != 0) {
    Logger_LogError(reader->logger, kContext, -1, "Called after failure.");
    return -1;
  }
  if (reader->atEnd != 0) {
    Logger_LogWarning(reader->logger, kContext, 0, "At end of file.");
    return 0;
  }
  const size_t limit = static_cast<size_t>(source->byteLimit > 0 ? source->byteLimit : 0);
  const size_t cached = static_cast<size_t>(strbuf_length(cache));
  size_t wanted = n > 0 ? static_cast<size_t>(n) : 0;
  wanted = std::min(wanted, limit > cached ? limit - cached : 0);

  reader->errorNumber = 0;
  char block[kReceiveBlock];
  size_t received = 0;
  while (received < wanted) {
    int error = 0;
    int ready = WaitReadable(source->socket, source->timeout, &error);
    if (ready <= 0) {
      if (ready < 0) {
        SetError(reader, error, workerlink::SystemErrorText(error).c_str());
      } else {
        SetError(reader, -1, "Timed out while waiting for socket read permission.");
      }
      reader->failed = 1;
      Logger_LogError(reader->logger, kContext, reader->errorNumber, "%s", strbuf_get(reader->errorText));
      break;
    }
    // Memory follows what actually arrives, not what was asked for.
    const size_t step = std::min(wanted - received, kReceiveBlock);
    if (!MakeRoom(cache, step)) {
      SetError(reader, ENOMEM, workerlink::SystemErrorText(ENOMEM).c_str());
      reader->failed = 1;
      Logger_LogError(reader->logger, kContext, ENOMEM, "%s", strbuf_get(reader->errorText));
      break;
    }
    ssize_t got = read(source->socket, block, step);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      Logger_LogDebug(reader->logger, kContext, "At end of file");
      reader->atEnd = 1;
      if (got < 0) {
        const int failure = errno;
        SetError(reader, failure, workerlink::SystemErrorText(failure).c_str());
        reader->failed = 1;
        Logger_LogError(reader->logger, kContext, failure, "%s", strbuf_get(reader->errorText));
      }
      break;
    }
    Logger_LogDebug(reader->logger, kContext, "Read chunk of %d bytes", static_cast<int>(got));
    strbuf_append(cache, block, static_cast<int>(got));
    received += static_cast<size_t>(got);
  }
  if (Cached(reader) >= limit) reader->atEnd = 1;
  if (reader->failed != 0 && received == 0) return -1;
  return static_cast<int>(received);
}

int Tell(CachedReader* reader) {
  Logger_LogDebug(reader->logger, "CachedReader::Tell", "%d", reader->offset);
  return reader->offset;
}

// Reads kSeekStep bytes at a time until need bytes are cached, the end or a failure.
void CacheUpTo(CachedReader* reader, int64_t need) {
  while (static_cast<int64_t>(Cached(reader)) < need && reader->atEnd == 0 && reader->failed == 0) {
    if (reader->ReadFromSource(reader, reader->cache, workerlink::kSeekStep) < 0) break;
  }
}

int SeekFailure(CachedReader* reader, const char* text) {
  Logger_LogError(reader->logger, "CachedReader::Seek", -1, "%s", text);
  return -1;
}

int Seek(CachedReader* reader, int offset, int whence) {
  static const char kContext[] = "CachedReader::Seek";
  if (reader->failed != 0) return -1;
  const int64_t current = reader->offset;
  switch (whence) {
    case 2:
      if (offset > 0) return SeekFailure(reader, "Invalid position");
      if (reader->atEnd == 0) {
        Logger_LogDebug(reader->logger, kContext, "Seek END called - gobbling up entire data flow.");
        while (reader->atEnd == 0) {
          reader->ReadFromSource(reader, reader->cache, workerlink::kSeekStep);
          if (reader->failed != 0) return -1;
        }
      }
      break;
    case 1:
      if (static_cast<int64_t>(Cached(reader)) < offset + current) {
        if (reader->atEnd == 0) {
          Logger_LogDebug(reader->logger, kContext, "Seek CUR called for unread data - caching required amount.");
          CacheUpTo(reader, offset + current);
        }
        if (reader->failed == 0 && static_cast<int64_t>(Cached(reader)) < offset + current) {
          return SeekFailure(reader, "Invalid position");
        }
      }
      break;
    case 0:
      if (static_cast<int64_t>(Cached(reader)) < offset) {
        if (reader->atEnd == 0) {
          Logger_LogDebug(reader->logger, kContext, "Seek SET called for unread data - caching required amount.");
          CacheUpTo(reader, offset);
        }
        if (reader->failed == 0 && static_cast<int64_t>(Cached(reader)) < offset) {
          char text[96];
          snprintf(text, sizeof text, "Seek offset %d is beyond end of file.", offset);
          return SeekFailure(reader, text);
        }
      } else if (offset < 0) {
        return SeekFailure(reader, "Negative SEEK_SET offset specified.");
      }
      break;
    default:
      break;
  }
  if (reader->failed != 0) return -1;
  int64_t position = -1;
  if (whence == 0) position = offset;
  else if (whence == 1) position = offset + current;
  else if (whence == 2) position = offset + static_cast<int64_t>(Cached(reader));
  else return SeekFailure(reader, "Seek failure.");
  if (position < 0) return SeekFailure(reader, "Seek failure.");
  Logger_LogDebug(reader->logger, kContext, "Offset after seek = %d", static_cast<int>(position));
  reader->offset = static_cast<int32_t>(position);
  return 0;
}

// Fetches exactly the bytes missing for size bytes at the offset; false when
// the source failed.
bool FillFor(CachedReader* reader, int size, const char* context) {
  const int64_t need = static_cast<int64_t>(reader->offset) + size;
  const int64_t have = static_cast<int64_t>(Cached(reader));
  if (have >= need) return true;
  const int64_t missing = std::min<int64_t>(need - have, workerlink::kReaderByteLimit);
  Logger_LogDebug(reader->logger, context, "Reading %d bytes from source", static_cast<int>(missing));
  if (reader->ReadFromSource(reader, reader->cache, static_cast<int>(missing)) < 0 && reader->failed != 0) {
    Logger_LogError(reader->logger, context, reader->errorNumber, "%s", strbuf_get(reader->errorText));
    return false;
  }
  return true;
}

size_t Available(CachedReader* reader, int size) {
  const size_t cached = Cached(reader);
  const size_t offset = static_cast<size_t>(reader->offset);
  const size_t rest = cached > offset ? cached - offset : 0;
  return std::min(rest, static_cast<size_t>(size));
}

int Read(CachedReader* reader, void* destination, int size) {
  static const char kContext[] = "CachedReader::Read";
  if (size < 0 || (destination == nullptr && size > 0)) return -1;
  if (!FillFor(reader, size, kContext)) return -1;
  Logger_LogDebug(reader->logger, kContext, "Buffer size is currently %d bytes", strbuf_length(reader->cache));
  Logger_LogDebug(reader->logger, kContext, "Buffer offset is currently at %d", reader->offset);
  const size_t count = Available(reader, size);
  Logger_LogDebug(reader->logger, kContext, "Read %d bytes", static_cast<int>(count));
  if (count > 0) std::memcpy(destination, strbuf_get(reader->cache) + reader->offset, count);
  reader->offset += static_cast<int32_t>(count);
  return static_cast<int>(count);
}

int ReadString(CachedReader* reader, strbuf* destination, int size) {
  static const char kContext[] = "CachedReader::ReadString";
  if (size < 0 || destination == nullptr) return -1;
  if (!FillFor(reader, size, kContext)) return -1;
  const size_t count = Available(reader, size);
  Logger_LogDebug(reader->logger, kContext, "Read %d bytes", static_cast<int>(count));
  strbuf_set_str(destination, strbuf_get(reader->cache) + reader->offset, static_cast<int>(count));
  reader->offset += static_cast<int32_t>(count);
  return static_cast<int>(count);
}

int GetError(CachedReader* reader, strbuf* destination, int* errorNumber) {
  if (reader->errorNumber == 0) return 0;
  if (destination != nullptr) strbuf_copy(destination, reader->errorText);
  if (errorNumber != nullptr) *errorNumber = reader->errorNumber;
  return 1;
}

}  // namespace

CachedReader* NewCachedSocketReader(SOCKET descriptor, Logger* logger, int timeoutSeconds) {
  auto* reader = static_cast<CachedReader*>(KvoMemAlloc(sizeof(CachedReader)));
  auto* source = static_cast<CachedSocketSource*>(KvoMemAlloc(sizeof(CachedSocketSource)));
  strbuf* cache = strbuf_create(workerlink::kReaderGrowth, nullptr);
  strbuf* errorText = strbuf_create(1024, nullptr);
  if (reader == nullptr || source == nullptr || cache == nullptr || errorText == nullptr) {
    KvoMemFree(reader);
    KvoMemFree(source);
    strbuf_destroy(cache);
    strbuf_destroy(errorText);
    return nullptr;
  }
  source->socket = descriptor;
  source->timeout = timeoutSeconds;
  source->byteLimit = workerlink::kReaderByteLimit;
  reader->logger = logger;
  reader->timeout = timeoutSeconds;
  reader->cache = cache;
  reader->errorText = errorText;
  reader->source = source;
  reader->Tell = Tell;
  reader->Seek = Seek;
  reader->Read = Read;
  reader->ReadString = ReadString;
  reader->GetError = GetError;
  reader->ReadFromSource = ReadFromSource;
  return reader;
}

void DeleteCachedReader(CachedReader* reader) {
  if (reader == nullptr) return;
  strbuf_destroy(reader->cache);
  strbuf_destroy(reader->errorText);
  KvoMemFree(reader->source);
  std::memset(reader, 0, sizeof *reader);
  KvoMemFree(reader);
}

void CreateCachedSocketReader(WorkerContext* context) {
  if (context->reader != nullptr) return;
  context->reader = NewCachedSocketReader(context->inputSocket, context->logger, context->timeout);
}

void DestroyCachedSocketReader(WorkerContext* context) {
  DeleteCachedReader(context->reader);
  context->reader = nullptr;
}

}  // namespace workerlink
