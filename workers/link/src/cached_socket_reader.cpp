// CachedSocketReader: a CachedReader whose source is a descriptor (the
// input socket, or the console's standard input).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "baselib/memory.h"
#include "reader_cache.h"
#include "workerlink/cached_reader.h"
#include "workerlink/error_text.h"

namespace workerlink {

namespace {

// The reader's source pointer is untyped; NewCachedSocketReader stores a CachedSocketSource there,
// and these callbacks are installed only by it, so the cast holds inside them.
CachedSocketSource* SourceOf(CachedReader* reader) {
  return static_cast<CachedSocketSource*>(reader->source);
}

// The bytes cached so far, which is also the furthest offset that Seek and Read can reach without
// going back to the source.
size_t Cached(const CachedReader* reader) {
  return reader->cache->Length();
}

// The number replaces any earlier one while the text is appended to what errorText already holds,
// so the text of an earlier failure stays in front.
void SetError(CachedReader* reader, int number, const char* text) {
  reader->errorNumber = number;
  strbuf_append(reader->errorText, text, -1);
}

// Waits until fd is readable: 1 ready, 0 time is up, -1 with *error.
int WaitReadable(int fd, int seconds, int* error) {
  *error = 0;
  // A positive time-out gives one bounded wait through the select helper, folded into 1, 0 or -1.
  // Zero or a negative value waits with no limit.
  if (seconds > 0) {
    TIMEVAL limit{seconds, 0};
    int ready = KvoSocketReadSelect(fd, &limit, error);
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
  }
  // The unbounded wait restarts after a signal, and POLLNVAL (a descriptor that is not open) comes
  // back as EBADF instead of being taken as readable.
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

// Takes what has arrived, up to size bytes: the count, 0 at the end of the
// stream, -1 with errno (EAGAIN: nothing yet). A socket is asked without
// waiting; another descriptor (the console's standard input) is read once
// it is readable.
ssize_t Receive(int fd, bool socket, char* buffer, size_t size) {
  // Only EINTR is retried; any other failure, including ENOTSOCK for a descriptor that is not a
  // socket, goes back with errno intact so the caller can switch to plain reads.
  for (;;) {
    ssize_t got = socket ? recv(fd, buffer, size, MSG_DONTWAIT) : read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// True only for a receive that found no data yet; ReadFromSource then waits instead of treating
// the result as the end or as a failure.
bool NothingYet(ssize_t got) {
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether the source holds a byte past the cache once it is full: waits as a
// read would, then takes a look without consuming (a socket) or reads one
// byte (another descriptor, which is not read again).
bool MoreFollows(CachedReader* reader, CachedSocketSource* source) {
  // A time-out or a failed wait counts as nothing following, so the cut check below stays silent
  // in that case.
  int error = 0;
  if (WaitReadable(source->socket, source->timeout, &error) <= 0) return false;
  char byte;
  for (;;) {
    // The peek leaves the byte in the socket. The read fallback consumes it, which is acceptable
    // because the reader is already marked at its end. Any failure other than EINTR returns false.
    ssize_t got = recv(source->socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && errno == ENOTSOCK) got = read(source->socket, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    Logger_LogDebug(reader->logger, "CachedSocketReader::ReadFromSource", "Byte limit reached, %s",
                    got > 0 ? "more data follows" : "at end of file");
    return got > 0;
  }
}

// Fills the cache with up to n more bytes but never past byteLimit. For example, with a limit of
// 1000, 900 cached and n = 500, room is 100 and wanted is 100. It returns the bytes received, 0
// when already at the end, and -1 when it failed before receiving anything.
int ReadFromSource(CachedReader* reader, ReaderCache* cache, int n) {
  static const char kContext[] = "CachedSocketReader::ReadFromSource";
  CachedSocketSource* source = SourceOf(reader);
  Logger_LogDebug(reader->logger, kContext, "Reading from socket using timeout=%d", source->timeout);
  // Failure is sticky: once failed is set, every later call returns -1 without touching the
  // source.
  if (reader->failed != 0) {
    Logger_LogError(reader->logger, kContext, -1, "Called after failure.");
    return -1;
  }
  if (reader->atEnd != 0) {
    Logger_LogWarning(reader->logger, kContext, 0, "At end of file.");
    return 0;
  }
  // A non-positive byteLimit gives a limit of 0. Nothing is then read, and the limit check after
  // the loop marks the end.
  const size_t limit = static_cast<size_t>(source->byteLimit > 0 ? source->byteLimit : 0);
  const size_t before = cache->Length();
  const size_t room = limit > before ? limit - before : 0;
  const size_t wanted = std::min(n > 0 ? static_cast<size_t>(n) : 0, room);

  // Bytes go straight into the cache. Only the wanted bytes are waited for,
  // but each receive takes all that has already arrived, up to the free end
  // of the cache's last block, so a document comes in large blocks whatever
  // the size of the requests. A socket is first asked without waiting; the
  // wait (with the time-out) comes only when nothing is there.
  reader->errorNumber = 0;
  // Each call starts by assuming a socket. The first ENOTSOCK switches this call to
  // wait-then-read, and the next call tries recv again.
  bool socket = true;  // until the descriptor says otherwise
  bool ready = false;  // another descriptor is read only after its wait
  size_t received = 0;
  while (received < wanted) {
    size_t space = 0;
    // The cache is asked for no more than the room still left under the limit, so one large
    // receive cannot push the cache past byteLimit.
    char* into = cache->Room(room - received, &space);
    if (into == nullptr) {
      SetError(reader, ENOMEM, SystemErrorText(ENOMEM).c_str());
      reader->failed = 1;
      Logger_LogError(reader->logger, kContext, ENOMEM, "%s", strbuf_get(reader->errorText));
      break;
    }
    // A socket is asked with MSG_DONTWAIT, which cannot block. Any other descriptor is read only
    // right after WaitReadable reported it readable, because a plain read could block without
    // limit.
    if (socket || ready) {
      const ssize_t got = Receive(source->socket, socket, into, space);
      if (got < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
      ready = false;
      // A result of 0 is the end of the stream. A negative result other than "nothing yet" is a
      // failure that also ends the stream, with its errno kept as the reader's error.
      if (!NothingYet(got)) {
        if (got <= 0) {
          Logger_LogDebug(reader->logger, kContext, "At end of file");
          reader->atEnd = 1;
          if (got < 0) {
            const int failure = errno;
            SetError(reader, failure, SystemErrorText(failure).c_str());
            reader->failed = 1;
            Logger_LogError(reader->logger, kContext, failure, "%s", strbuf_get(reader->errorText));
          }
          break;
        }
        Logger_LogDebug(reader->logger, kContext, "Read chunk of %d bytes", static_cast<int>(got));
        cache->Commit(static_cast<size_t>(got));
        received += static_cast<size_t>(got);
        continue;
      }
    }
    // This point is reached when a socket had nothing yet, or when another descriptor has not been
    // waited for. A time-out is recorded with error number -1 and its own text.
    int error = 0;
    const int wait = WaitReadable(source->socket, source->timeout, &error);
    if (wait <= 0) {
      if (wait < 0) {
        SetError(reader, error, SystemErrorText(error).c_str());
      } else {
        SetError(reader, -1, "Timed out while waiting for socket read permission.");
      }
      reader->failed = 1;
      Logger_LogError(reader->logger, kContext, reader->errorNumber, "%s", strbuf_get(reader->errorText));
      break;
    }
    // Allows exactly one read on the next pass; if that read returns nothing, the loop waits
    // again.
    ready = true;
  }
  // At the limit the stream is ended either way. It is an EFBIG failure only when a byte lies
  // beyond the limit. A document of exactly 1000 bytes with a limit of 1000 ends cleanly.
  if (cache->Length() >= limit && reader->atEnd == 0 && reader->failed == 0) {
    reader->atEnd = 1;
    if (MoreFollows(reader, source)) {
      // Serving the cached part as the whole document would pass a cut
      // document off as a converted one.
      char text[160];
      snprintf(text, sizeof text, "The document is longer than %d bytes, the most a worker takes; it was cut there.",
               source->byteLimit);
      SetError(reader, EFBIG, text);
      reader->failed = 1;
      Logger_LogError(reader->logger, kContext, EFBIG, "%s", text);
    }
  }
  // Bytes received before a failure are still returned as a count; the failure shows through
  // GetError, and the next call returns -1.
  if (reader->failed != 0 && received == 0) return -1;
  return static_cast<int>(received);
}

// The offset is an index into the cache, counted from the first byte of the stream.
int Tell(CachedReader* reader) {
  Logger_LogDebug(reader->logger, "CachedReader::Tell", "%d", reader->offset);
  return reader->offset;
}

// Reads kSeekStep bytes at a time until need bytes are cached, the end or a failure.
void CacheUpTo(CachedReader* reader, int64_t need) {
  // Stops when the target is cached or the reader is failed or ended. A -1 return also stops the
  // loop, so a failing source cannot spin it.
  while (static_cast<int64_t>(Cached(reader)) < need && reader->atEnd == 0 && reader->failed == 0) {
    if (reader->ReadFromSource(reader, reader->cache, kSeekStep) < 0) break;
  }
}

int SeekFailure(CachedReader* reader, const char* text) {
  Logger_LogError(reader->logger, "CachedReader::Seek", -1, "%s", text);
  return -1;
}

// whence 0, 1 and 2 act as SEEK_SET, SEEK_CUR and SEEK_END. Any data needed is cached first. The
// target may equal the cached length but not pass it. For example, at offset 80 with 100 cached,
// SEEK_CUR by 50 reads kSeekStep at a time until 130 bytes are cached or the stream ends.
int Seek(CachedReader* reader, int offset, int whence) {
  static const char kContext[] = "CachedReader::Seek";
  if (reader->failed != 0) return -1;
  const int64_t current = reader->offset;
  switch (whence) {
    // SEEK_END caches the whole stream, because the end is only known once the source reports it;
    // a positive offset would lie past the end.
    case 2:
      if (offset > 0) return SeekFailure(reader, "Invalid position");
      if (reader->atEnd == 0) {
        Logger_LogDebug(reader->logger, kContext, "Seek END called - gobbling up entire data flow.");
        while (reader->atEnd == 0) {
          reader->ReadFromSource(reader, reader->cache, kSeekStep);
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
        // When the source failed instead, the failure is reported by the check after the switch.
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
      // An unknown whence falls through to the position computation, which rejects it.
      break;
  }
  if (reader->failed != 0) return -1;
  int64_t position = -1;
  if (whence == 0) position = offset;
  else if (whence == 1) position = offset + current;
  else if (whence == 2) position = offset + static_cast<int64_t>(Cached(reader));
  else return SeekFailure(reader, "Seek failure.");
  // Catches negative targets from SEEK_CUR or SEEK_END, such as -10 from offset 5.
  if (position < 0) return SeekFailure(reader, "Seek failure.");
  Logger_LogDebug(reader->logger, kContext, "Offset after seek = %d", static_cast<int>(position));
  reader->offset = static_cast<int32_t>(position);
  return 0;
}

// Fetches exactly the bytes missing for size bytes at the offset; false when
// the source failed.
bool FillFor(CachedReader* reader, int size, const char* context) {
  // Asks only for what is missing. With offset 100, size 50 and 120 cached, it reads 30 more
  // bytes. The request is capped at kReaderByteLimit so it fits the int count.
  const int64_t need = static_cast<int64_t>(reader->offset) + size;
  const int64_t have = static_cast<int64_t>(Cached(reader));
  if (have >= need) return true;
  const int64_t missing = std::min<int64_t>(need - have, kReaderByteLimit);
  Logger_LogDebug(reader->logger, context, "Reading %d bytes from source", static_cast<int>(missing));
  // A short result at the end of the stream is not a failure here; Read then simply returns fewer
  // bytes.
  if (reader->ReadFromSource(reader, reader->cache, static_cast<int>(missing)) < 0 && reader->failed != 0) {
    Logger_LogError(reader->logger, context, reader->errorNumber, "%s", strbuf_get(reader->errorText));
    return false;
  }
  return true;
}

// The bytes from the offset to the end of the cache, at most size; 0 when the offset is at or past
// that end.
size_t Available(CachedReader* reader, int size) {
  const size_t cached = Cached(reader);
  const size_t offset = static_cast<size_t>(reader->offset);
  const size_t rest = cached > offset ? cached - offset : 0;
  return std::min(rest, static_cast<size_t>(size));
}

// Size 0 is accepted with a null destination and returns 0, as does a read at the end of the
// stream.
int Read(CachedReader* reader, void* destination, int size) {
  static const char kContext[] = "CachedReader::Read";
  if (size < 0 || (destination == nullptr && size > 0)) return -1;
  if (!FillFor(reader, size, kContext)) return -1;
  Logger_LogDebug(reader->logger, kContext, "Buffer size is currently %d bytes", static_cast<int>(Cached(reader)));
  Logger_LogDebug(reader->logger, kContext, "Buffer offset is currently at %d", reader->offset);
  const size_t count = Available(reader, size);
  Logger_LogDebug(reader->logger, kContext, "Read %d bytes", static_cast<int>(count));
  if (count > 0) reader->cache->CopyOut(static_cast<size_t>(reader->offset), static_cast<char*>(destination), count);
  reader->offset += static_cast<int32_t>(count);
  return static_cast<int>(count);
}

int ReadString(CachedReader* reader, strbuf* destination, int size) {
  static const char kContext[] = "CachedReader::ReadString";
  if (size < 0 || destination == nullptr) return -1;
  if (!FillFor(reader, size, kContext)) return -1;
  const size_t count = Available(reader, size);
  Logger_LogDebug(reader->logger, kContext, "Read %d bytes", static_cast<int>(count));
  // The destination's old contents are replaced. The cache may hold the range in several blocks,
  // so Visit hands each contiguous piece to the append.
  strbuf_set_str(destination, "", 0);
  strbuf_reserve(destination, static_cast<int>(count));
  reader->cache->Visit(static_cast<size_t>(reader->offset), count,
                       [&](const char* bytes, size_t n) { strbuf_append(destination, bytes, static_cast<int>(n)); });
  reader->offset += static_cast<int32_t>(count);
  return static_cast<int>(count);
}

// Reports only the error of the latest ReadFromSource call, because each call clears the number
// before it starts.
int GetError(CachedReader* reader, strbuf* destination, int* errorNumber) {
  if (reader->errorNumber == 0) return 0;
  if (destination != nullptr) strbuf_copy(destination, reader->errorText);
  if (errorNumber != nullptr) *errorNumber = reader->errorNumber;
  return 1;
}

}  // namespace

// Either all four parts are allocated and wired together, or every part is released and null is
// returned. The source starts with the full kReaderByteLimit.
CachedReader* NewCachedSocketReader(SOCKET descriptor, Logger* logger, int timeoutSeconds) {
  auto* reader = static_cast<CachedReader*>(KvoMemAlloc(sizeof(CachedReader)));
  auto* source = static_cast<CachedSocketSource*>(KvoMemAlloc(sizeof(CachedSocketSource)));
  auto* cache = new (std::nothrow) ReaderCache(kReaderGrowth, kReaderLargestBlock);
  strbuf* errorText = strbuf_create(1024, nullptr);
  if (reader == nullptr || source == nullptr || cache == nullptr || errorText == nullptr) {
    KvoMemFree(reader);
    KvoMemFree(source);
    delete cache;
    strbuf_destroy(errorText);
    return nullptr;
  }
  source->socket = descriptor;
  source->timeout = timeoutSeconds;
  source->byteLimit = kReaderByteLimit;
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

// The structure is zeroed before it is freed, so its callback pointers and parts do not outlive
// it.
void DeleteCachedReader(CachedReader* reader) {
  if (reader == nullptr) return;
  delete reader->cache;
  strbuf_destroy(reader->errorText);
  KvoMemFree(reader->source);
  std::memset(reader, 0, sizeof *reader);
  KvoMemFree(reader);
}

// A second call keeps the existing reader. The reader takes the context's socket, logger and
// time-out as they are at this moment.
void CreateCachedSocketReader(WorkerContext* context) {
  if (context->reader != nullptr) return;
  context->reader = NewCachedSocketReader(context->inputSocket, context->logger, context->timeout);
}

// Clearing the field lets a later CreateCachedSocketReader build a new reader.
void DestroyCachedSocketReader(WorkerContext* context) {
  DeleteCachedReader(context->reader);
  context->reader = nullptr;
}

}  // namespace workerlink
