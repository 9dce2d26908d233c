// ByteSource: how file type detection and the ZIP reader read a document,
// whether it lies in memory, in an open file stream or behind a callback.
#ifndef FILETYPE_BYTESOURCE_H
#define FILETYPE_BYTESOURCE_H

#include <stddef.h>
#include <stdint.h>

enum ByteSourceKind : int32_t {
  BYTESOURCE_MEMORY = 0,    // source: the first byte of the block
  BYTESOURCE_FILE = 1,      // source: an open FILE* (its position is left undefined)
  BYTESOURCE_FUNCTION = 2,  // source: a ByteSourceReadFn, called with user
};

// Copies up to count bytes of the document from offset into buffer and
// returns how many it copied; it may be asked for more than remains.
typedef size_t (*ByteSourceReadFn)(void* user, void* buffer, uint64_t offset, size_t count);

// Built and owned by the caller.
struct ByteSource {
  int32_t kind;        // a ByteSourceKind
  const void* source;  // memory block, FILE* or ByteSourceReadFn (cast)
  uint64_t length;     // total length of the document in bytes
  void* user;          // passed to the read function
};

// Reads up to count bytes at offset into buffer (which has room for count);
// 0 for a null source or an offset at or past the end.
size_t FileSig_ReadAt(const ByteSource* source, void* buffer, uint64_t offset, size_t count);

#endif
