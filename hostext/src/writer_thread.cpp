// The writer thread of the worker link and the spool of a FILE* document.
#include "writer_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "baselib/files.h"
#include "hit_list.h"
#include "link_server.h"
#include "record_fields.h"

namespace hostext {

// A copy of the document in an unlinked file. The writer fills it block by block from a FILE*
// stream, or Writer_ReadBlobAhead fills it with the whole blob. It is later read back with pread.
struct WriterSpool {
  int fd = -1;  // unlinked temporary file
  size_t bytes = 0;
  bool failed = false;     // a block could not be kept
  bool endOfFile = false;  // the stream was read to its end
  bool wholeBlob = false;  // holds the record's blob, read ahead whole
};

namespace {

using Clock = std::chrono::steady_clock;
// kFileBlock sizes each read from a FILE* stream; kBlobBlock sizes each blob block and each pread
// of the spool.
constexpr size_t kFileBlock = 1024;
constexpr int kBlobBlock = 0x8000;

WriterSpool* openSpool(Logger* logger) {
  char path[kPathBufferSize];
  if (KvoGetTempFileName(path, sizeof path, "hostext_spool") != 0) {
    Logger_LogError(logger, "WriterThread", errno, "Could not create a spool file for the document: %s",
                    strerror(errno));
    return nullptr;
  }
  // The name is unlinked right after the open, so only the descriptor keeps the file and closing
  // it removes the data. O_NOFOLLOW refuses a symbolic link at the path.
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  unlink(path);
  if (fd < 0) return nullptr;
  auto* spool = new WriterSpool();
  spool->fd = fd;
  return spool;
}

void keep(WriterSpool* spool, const char* bytes, size_t n) {
  // After the first failed write the spool takes nothing more, so bytes counts only a gapless
  // prefix of the document.
  if (spool == nullptr || spool->failed) return;
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(spool->fd, bytes + done, n - done);
    // EINTR retries the same write. A result of 0 counts as failure, so the loop cannot spin.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      spool->failed = true;
      return;
    }
    done += static_cast<size_t>(w);
  }
  spool->bytes += n;
}

enum class Sent { All, Stopped, Failed };

// Sends n bytes in slices of at most 100 ms of waiting, so that the stop
// event is seen; within limitSeconds when that is above 0.
Sent sendBytes(AseContext* context, KvoThread* thread, const char* bytes, size_t n, int limitSeconds) {
  const char* ctx = "WriterThread";
  const auto start = Clock::now();
  size_t done = 0;
  while (done < n) {
    if (KvoCheckEvent(thread->stop)) {
      Logger_LogWarning(context->logger, ctx, 0, "Writer thread cancelled.");
      return Sent::Stopped;
    }
    // The limit covers the whole send, not each slice. With limitSeconds 30, a send still running
    // 30 s after its start fails even while bytes are moving.
    if (limitSeconds > 0 &&
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() >= limitSeconds) {
      Logger_LogError(context->logger, ctx, 0, "Error while writing data. %s", "Time limit reached.");
      return Sent::Failed;
    }
    pollfd p{context->writeSocket, POLLOUT, 0};
    int ready = poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    // An error or hangup without POLLOUT fails with the EPIPE text. A poll that times out only
    // loops, so the stop event and the limit are checked again.
    if (ready < 0 || (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0)) {
      Logger_LogError(context->logger, ctx, 0, "Error while writing data. %s", strerror(ready < 0 ? errno : EPIPE));
      return Sent::Failed;
    }
    if (ready == 0) continue;
    // MSG_DONTWAIT turns a full buffer into EAGAIN and another poll, not a block the stop event
    // could not end; MSG_NOSIGNAL gives an error in place of SIGPIPE on a closed peer.
    ssize_t w = send(context->writeSocket, bytes + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (w <= 0) {
      Logger_LogError(context->logger, ctx, 0, "Error while writing data - connection reset by peer?");
      return Sent::Failed;
    }
    done += static_cast<size_t>(w);
  }
  return Sent::All;
}

void sendFile(AseContext* context, KvoThread* thread, FILE* stream) {
  const char* ctx = "WriterThread";
  FilterData* d = Data(context);
  char block[kFileBlock];
  for (;;) {
    if (KvoCheckEvent(thread->stop)) {
      Logger_LogWarning(context->logger, ctx, 0, "Writer thread cancelled.");
      return;
    }
    Logger_LogDebug(context->logger, ctx, "Reading up to %d bytes from file.", static_cast<int>(kFileBlock));
    size_t n = fread(block, 1, sizeof block, stream);
    // n == 0 ends the document, either by a read error or by end of file. Only end of file marks
    // the spool complete, so Spool_StoreToBlob reads the stream no further.
    if (n == 0) {
      if (ferror(stream)) {
        Logger_LogError(context->logger, ctx, errno, "Error #%d while reading from file. %s", errno, strerror(errno));
      } else {
        Logger_LogDebug(context->logger, ctx, "End of file.");
        if (context->spool != nullptr) context->spool->endOfFile = true;
      }
      return;
    }
    Logger_LogDebug(context->logger, ctx, "Read %d bytes from file.", static_cast<int>(n));
    // Every block read is kept, sent or not: the driver completes the
    // document from the stream should the worker stop reading early.
    if ((d->vyk_flags & FD_NO_BLOB) == 0) keep(context->spool, block, n);
    // ioTimeout limits each block's send separately.
    if (sendBytes(context, thread, block, n, context->ioTimeout) != Sent::All) return;
  }
}

void sendMemory(AseContext* context, KvoThread* thread, const char* bytes, size_t n) {
  Logger_LogDebug(context->logger, "WriterThread", "Writing %zu bytes of memory block to socket.", n);
  // Memory is sent with no time limit; only the stop event or a socket error ends it early. Any
  // failure is only logged.
  sendBytes(context, thread, bytes, n, 0);
}

// The blob of size bytes, block by block, each handed to deliver (false:
// stop). A read that fails before the whole size was delivered is noted for
// the driver: the worker would otherwise get part of the document and the
// call succeed. True when every block was read and delivered.
template <typename Deliver>
bool readBlob(AseContext* context, int size, Deliver deliver) {
  FilterData* d = Data(context);
  std::vector<char> block(kBlobBlock);
  int64_t sent = 0;
  // Blocks are numbered from 1 until size bytes have been delivered. Example: a size of 70000 with
  // full blocks gives block 1 and 2 of 32768 bytes and block 3 of 4464.
  for (int number = 1; sent < size; ++number) {
    int length = 0;
    int status = VykGetBlobBlock(d->vyk_blob_cursor, number, kBlobBlock, block.data(), &length);
    Logger_LogDebug(context->logger, "WriterThread", "VykGetBlobBlock(cursor:=%p,block:=%d) RC=%d", d->vyk_blob_cursor,
                    number, status);
    if (!odd(status) || length <= 0) {
      // Recorded for Writer_CheckDocument. A status of 0 marks a blob that ended early, as a call
      // that succeeded but gave no bytes.
      context->writerReadFailed = 1;
      context->writerReadStatus = odd(status) ? 0 : status;
      context->writerSent = sent;
      context->writerSize = size;
      Logger_LogError(context->logger, "WriterThread", status,
                      "Blob block %d could not be read: %lld of %d bytes sent.", number, static_cast<long long>(sent),
                      size);
      return false;
    }
    if (!deliver(block.data(), static_cast<size_t>(length))) return false;
    sent += length;
  }
  return true;
}

void sendBlob(AseContext* context, KvoThread* thread, int size) {
  // The result is dropped: a read failure is already in the context fields, and a send failure
  // ends the document early.
  readBlob(context, size,
           [&](const char* bytes, size_t n) { return sendBytes(context, thread, bytes, n, 0) == Sent::All; });
}

// The blob as the driver read it ahead.
void sendSpool(AseContext* context, KvoThread* thread) {
  WriterSpool* spool = context->spool;
  std::vector<char> block(kBlobBlock);
  // pread from an explicit offset keeps the file position out of it; n == 0 is the end of the
  // spool.
  for (off_t offset = 0;;) {
    ssize_t n = pread(spool->fd, block.data(), block.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Logger_LogError(context->logger, "WriterThread", errno, "Error #%d while reading the spooled document. %s", errno,
                      strerror(errno));
      return;
    }
    if (n == 0) return;
    if (sendBytes(context, thread, block.data(), static_cast<size_t>(n), 0) != Sent::All) return;
    offset += n;
  }
}

void appendInt32(std::string* bytes, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  // Little-endian whatever the host order. Example: 258 becomes the bytes 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// HTML conversion: the hits of the text field and its distinct hit words
// go ahead of the document, all within IOTimeout; false when they could not
// be sent.
bool sendHitList(AseContext* context, KvoThread* thread) {
  const char* ctx = "WriterThread";
  int count = 0;
  std::vector<std::string> words;
  int32_t* hits = nullptr;
  if (context->textField > 0) {
    hits = Hostext_ReadHitList(context, &count, &words);
    // A failed read gives no hits but a non-zero count. It is logged and replaced by an empty
    // list, so the worker still receives a well-formed header.
    if (hits == nullptr && count != 0) {
      Logger_LogWarning(context->logger, ctx, count, "Attempt to read hit list - failed.");
      count = 0;
      words.clear();
    }
  }
  if (hits == nullptr) count = 0;
  Logger_LogDebug(context->logger, ctx, "Highlighting: got %d hits and %d unique words", count,
                  static_cast<int>(words.size()));
  std::string bytes;
  // The layout: hit count, two int32 values per hit, word count, then each word as its length and
  // its bytes.
  appendInt32(&bytes, count);
  for (int i = 0; i < count; ++i) {
    appendInt32(&bytes, hits[2 * i]);
    appendInt32(&bytes, hits[2 * i + 1]);
  }
  VykDeallocate(hits);
  appendInt32(&bytes, static_cast<int32_t>(words.size()));
  for (const std::string& word : words) {
    appendInt32(&bytes, static_cast<int32_t>(word.size()));
    bytes += word;
  }
  return sendBytes(context, thread, bytes.data(), bytes.size(), context->ioTimeout) == Sent::All;
}

uint32_t WriterThread(KvoThread* thread) {
  auto* context = static_cast<AseContext*>(thread->userData);
  const char* ctx = "WriterThread";
  // Waits briefly on the start event, which Writer_Start sets once the thread exists.
  KvoWaitEvent(thread->start, 20);
  Logger_LogInfo(context->logger, ctx, "Writer thread is running.");
  FilterData* d = Data(context);
  // One source is chosen, in this order: for HTML the hit list first, then memory data, the blob
  // read ahead, the blob read now, then a FILE* stream. With none of them nothing is sent and the
  // socket is simply closed.
  if (context->html != 0 && !sendHitList(context, thread)) {
    // Nothing more: the worker sees its input end early.
  } else if ((d->vyk_options & FD_MEMORY) != 0 && d->vyk_data != nullptr) {
    Logger_LogDebug(context->logger, ctx, "Writer: Source is memory block.");
    Logger_LogDebug(context->logger, ctx, "Data carrier method determined.");
    // A negative length is treated as 0.
    size_t n = d->vyk_data_length > 0 ? static_cast<size_t>(d->vyk_data_length) : 0;
    sendMemory(context, thread, static_cast<const char*>(d->vyk_data), n);
  } else if ((d->vyk_options & FD_MEMORY) != 0 && context->spool != nullptr && context->spool->wholeBlob) {
    Logger_LogDebug(context->logger, ctx, "Writer: Source is the blob read ahead.");
    sendSpool(context, thread);
  } else if ((d->vyk_options & FD_MEMORY) != 0) {
    int size = 0;
    int status = VykGetBlobSize(d->vyk_blob_cursor, &size);
    Logger_LogDebug(context->logger, ctx, "VykGetBlobSize(cursor:=%p) => %d", d->vyk_blob_cursor, status);
    // Without a blob size nothing is sent; the error is only logged.
    if (!odd(status)) {
      char text[1024];
      Hostext_StatusText(status, text, sizeof text);
      Logger_LogError(context->logger, ctx, status, "Error #%d while getting blob size: %s", status, text);
    } else {
      Logger_LogDebug(context->logger, ctx, "Data carrier method determined.");
      sendBlob(context, thread, size);
    }
  } else if ((d->vyk_options & FD_FILE) != 0 && d->vyk_data != nullptr) {
    Logger_LogDebug(context->logger, ctx, "Writer: Source is file pointer.");
    Logger_LogDebug(context->logger, ctx, "Data carrier method determined.");
    sendFile(context, thread, static_cast<FILE*>(d->vyk_data));
  }
  Logger_LogInfo(context->logger, ctx, "Closing write socket.");
  // The worker sees the end of its input.
  KvoCloseSocket(context->writeSocket);
  context->writeSocket = -1;
  Logger_LogDebug(context->logger, ctx, "Writer thread exited.");
  return 0;
}

}  // namespace

int Writer_Start(AseContext* context) {
  FilterData* d = Data(context);
  bool fileSource = (d->vyk_options & FD_MEMORY) == 0 && (d->vyk_options & FD_FILE) != 0;
  // A spool is made only for a FILE* source that keeps its blob. One left over from before is
  // reused.
  if (fileSource && (d->vyk_flags & FD_NO_BLOB) == 0 && context->spool == nullptr) {
    context->spool = openSpool(context->logger);
    // Falls back to EIO, and to EAGAIN below, so that a failure never returns 0.
    if (context->spool == nullptr) return errno != 0 ? errno : EIO;
  }
  context->writer = KvoCreateThread(WriterThread, context);
  if (context->writer == nullptr) return errno != 0 ? errno : EAGAIN;
  KvoSetEvent(context->writer->start);
  Logger_LogDebug(context->logger, "Hostext_ViewExtractText", "Writer thread launched.");
  return 0;
}

// Returns false only when the blob itself could not be read. A size error or a failed spool
// returns true, and the writer then reads the blob directly. A complete read sets wholeBlob, so
// WriterThread sends from the spool.
bool Writer_ReadBlobAhead(AseContext* context) {
  FilterData* d = Data(context);
  int size = 0;
  if (!odd(VykGetBlobSize(d->vyk_blob_cursor, &size))) return true;
  WriterSpool* spool = openSpool(context->logger);
  if (spool == nullptr) return true;
  bool whole = readBlob(context, size, [&](const char* bytes, size_t n) {
    keep(spool, bytes, n);
    return !spool->failed;
  });
  if (!whole || spool->failed) {
    // Only a spool write failure is logged here, since readBlob logs its own.
    if (spool->failed && context->writerReadFailed == 0) {
      Logger_LogError(context->logger, "WriterThread", errno, "Could not spool the document: %s", strerror(errno));
    }
    close(spool->fd);
    delete spool;
    // A spool that could not be written leaves the blob to the writer.
    return context->writerReadFailed == 0;
  }
  spool->wholeBlob = true;
  context->spool = spool;
  return true;
}

void Writer_Stop(AseContext* context) {
  if (context->writer == nullptr) return;
  if (!KvoIsThreadFinished(context->writer)) {
    Logger_LogInfo(context->logger, "Hostext_ViewExtractText", "Writer thread still run!");
  }
  // The thread is terminated whether or not it had finished.
  KvoTerminateThread(context->writer);
  context->writer = nullptr;
}

bool Writer_CheckDocument(AseContext* context, const char* logContext) {
  // The writer is stopped first, so its failure fields are final before they are read.
  Writer_Stop(context);
  if (context->writerReadFailed == 0) return true;
  FilterData* d = Data(context);
  char text[1024] = "";
  if (context->writerReadStatus != 0) Hostext_StatusText(context->writerReadStatus, text, sizeof text);
  else snprintf(text, sizeof text, "The blob ended early.");
  Hostext_SetMessage(context, "Could not read the document from the blob field: %lld of %lld bytes read. %s\n",
                     static_cast<long long>(context->writerSent), static_cast<long long>(context->writerSize), text);
  Logger_LogError(context->logger, logContext, context->writerReadStatus,
                  "Could not read the document from the blob field: %lld of %lld bytes read. %s",
                  static_cast<long long>(context->writerSent), static_cast<long long>(context->writerSize), text);
  // The result is writerReadStatus, which is 0 for a blob that ended early.
  d->vyk_result = context->writerReadStatus;
  return false;
}

bool Spool_HasData(AseContext* context) {
  return context->spool != nullptr;
}

int Spool_StoreToBlob(AseContext* context) {
  WriterSpool* spool = context->spool;
  // Without a spool, 1 is returned, the same value the store loop below starts from.
  if (spool == nullptr) return 1;
  FilterData* d = Data(context);
  // Whatever the worker did not read is taken from the stream now.
  if (!spool->endOfFile && d->vyk_data != nullptr) {
    char block[kFileBlock];
    FILE* stream = static_cast<FILE*>(d->vyk_data);
    size_t n;
    while ((n = fread(block, 1, sizeof block, stream)) > 0) keep(spool, block, n);
    // A read error of the stream fails the store, as does any earlier failed write to the spool.
    if (ferror(stream)) spool->failed = true;
  }
  if (spool->failed) return VYK_ERR_STORE_IO;
  // The spool goes into the blob in pieces of 30000 bytes. The loop ends at the spool's end or at
  // the first status that is not odd, and that status is returned.
  std::vector<char> piece(30000);
  int status = 1;
  off_t offset = 0;
  while (odd(status)) {
    ssize_t n = pread(spool->fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return VYK_ERR_STORE_IO;
    if (n == 0) break;
    status = VykPutBlobBlock(d->vyk_blob_cursor, static_cast<int>(n), piece.data());
    if (odd(status)) {
      Logger_LogDebug(context->logger, "StoreBlob", "Wrote %d of %zu bytes to STRING field.", static_cast<int>(n),
                      spool->bytes);
    }
    offset += n;
  }
  return status;
}

void Spool_Free(AseContext* context) {
  if (context->spool == nullptr) return;
  // The pointer is cleared afterwards, so a second call does nothing.
  if (context->spool->fd >= 0) close(context->spool->fd);
  delete context->spool;
  context->spool = nullptr;
}

}  // namespace hostext
