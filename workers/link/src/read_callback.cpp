/*
 * Answers the worker's read callback from either a stdio file or a CachedReader, chosen by
 * context->inputMode. The arguments are overloaded. A null buffer with size 0 rewinds to the
 * start. A null buffer with size -1 returns the total length and then rewinds. Any other call
 * reads up to size bytes and returns the count, with 0 at the end and -1 on error.
 */
#include <climits>
#include <cstdio>

#include "workerlink/cached_reader.h"

namespace workerlink {

namespace {

int FromFile(FILE* file, unsigned char* buffer, int size) {
  if (file == nullptr) return -1;
  if (buffer == nullptr && size == 0) return fseeko(file, 0, SEEK_SET);
  if (buffer == nullptr && size == -1) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    off_t length = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0) return -1;
    // A length the int result cannot carry is an error, not a wrapped number.
    return length >= 0 && length <= INT_MAX ? static_cast<int>(length) : -1;
  }
  if (buffer == nullptr || size < 0) return -1;
  size_t got = fread(buffer, 1, static_cast<size_t>(size), file);
  // A zero count with no stream error means end of file, so 0 is returned.
  if (got == 0 && ferror(file)) return -1;
  return static_cast<int>(got);
}

int FromReader(CachedReader* reader, unsigned char* buffer, int size) {
  if (reader == nullptr) return -1;
  if (buffer == nullptr && size == 0) return reader->Seek(reader, 0, 0);
  if (buffer == nullptr && size == -1) {
    // Whence 2 and 0 mean end and start here. Seeking a cached stream to its end has to receive
    // the whole document first.
    if (reader->Seek(reader, 0, 2) != 0) return -1;
    int length = reader->Tell(reader);
    if (reader->Seek(reader, 0, 0) != 0) return -1;
    return length;
  }
  if (buffer == nullptr || size < 0) return -1;
  return reader->Read(reader, buffer, size);
}

}  // namespace

int WorkerReadCallback(unsigned char* buffer, int size, void* user) {
  auto* context = static_cast<WorkerContext*>(user);
  if (context == nullptr) return -1;
  // Standard input in console mode is read through a reader too: a pipe
  // cannot be rewound.
  if (context->inputMode == workerlink::InputFile) {
    // In file mode, a reader takes precedence over the FILE when one exists.
    return context->reader != nullptr ? FromReader(context->reader, buffer, size)
                                      : FromFile(context->inputFile, buffer, size);
  }
  if (context->inputMode == workerlink::InputStream) return FromReader(context->reader, buffer, size);
  // Any other mode, such as the 7 used in the tests, returns -1.
  return -1;
}

}  // namespace workerlink
