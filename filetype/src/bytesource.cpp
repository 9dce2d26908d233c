#include "filetype/bytesource.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <errno.h>
#include <stdio_ext.h>
#include <unistd.h>

size_t FileSig_ReadAt(const ByteSource* source, void* buffer, uint64_t offset, size_t count) {
  if (source == nullptr || buffer == nullptr || source->source == nullptr || offset >= source->length) return 0;
  const uint64_t remaining = source->length - offset;
  const size_t cut = remaining < count ? static_cast<size_t>(remaining) : count;
  switch (source->kind) {
    case BYTESOURCE_MEMORY:
      memcpy(buffer, static_cast<const uint8_t*>(source->source) + offset, cut);
      return cut;
    case BYTESOURCE_FILE: {
      FILE* stream = static_cast<FILE*>(const_cast<void*>(source->source));
      // A stream over a file is read with pread: no seek, no refill of the
      // stream's buffer for every small read at another offset. Streams
      // without a descriptor or one that cannot be read at an offset
      // (pipes), and streams holding written bytes not yet flushed, take the
      // stream's own path.
      const int fd = fileno(stream);
      if (fd >= 0 && __fpending(stream) == 0 && offset <= static_cast<uint64_t>(INT64_MAX)) {
        size_t done = 0;
        bool usable = true;
        while (done < cut) {
          const ssize_t got =
              pread(fd, static_cast<uint8_t*>(buffer) + done, cut - done, static_cast<off_t>(offset + done));
          if (got > 0) {
            done += static_cast<size_t>(got);
          } else if (got == 0) {
            break;
          } else if (errno != EINTR) {
            usable = done > 0;
            break;
          }
        }
        if (usable) return done;
      }
      if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
      return fread(buffer, 1, cut, stream);
    }
    case BYTESOURCE_FUNCTION: {
      auto read = reinterpret_cast<ByteSourceReadFn>(const_cast<void*>(source->source));
      // The function is given the uncut count; the buffer has room for it.
      size_t got = read(source->user, buffer, offset, count);
      // A function that claims more than the document holds is not believed.
      return got < cut ? got : cut;
    }
    default:
      return 0;
  }
}
