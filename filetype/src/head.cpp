/*
 * Reads the document's first bytes into a Head and NUL-terminates them, so the text verifiers can
 * treat them as a C string.
 */
#include "head.h"

namespace filetype {

void readHead(const ByteSource* source, Head& head) {
  head.length = FileSig_ReadAt(source, head.text, 0, FILESIG_HEAD_SIZE);
  head.text[head.length] = '\0';
}

}  // namespace filetype
