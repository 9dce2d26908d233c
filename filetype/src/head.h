// The head of a document as the text verifiers see it.
#ifndef FILETYPE_SRC_HEAD_H
#define FILETYPE_SRC_HEAD_H

#include <cstddef>

#include "filetype/verifiers.h"

namespace filetype {

struct Head {
  char text[FILESIG_HEAD_SIZE + 1];  // the bytes read, then a NUL
  size_t length;                     // bytes read, without the NUL
};

// Reads the first FILESIG_HEAD_SIZE bytes (or all of a shorter document).
void readHead(const ByteSource* source, Head& head);

}  // namespace filetype

#endif
