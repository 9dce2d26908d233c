// Reading the next meaningful line of a text file.
#include "baselib/files.h"

#include <string.h>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

KVO_API char* GetFileLine(char* buffer, int size, FILE* stream) {
  if (buffer == nullptr || size < 2 || stream == nullptr) return nullptr;
  // A line longer than size - 1 bytes comes from fgets in pieces, and each piece is trimmed and
  // filtered as its own line.
  while (fgets(buffer, size, stream) != nullptr) {
    size_t end = strlen(buffer);
    while (end > 0 && isBlank(buffer[end - 1])) --end;
    size_t start = 0;
    while (start < end && isBlank(buffer[start])) ++start;
    // Blank lines and lines whose first non-blank character is "#" are skipped.
    if (start == end || buffer[start] == '#') continue;
    memmove(buffer, buffer + start, end - start);
    buffer[end - start] = '\0';
    return buffer;
  }
  return nullptr;
}
