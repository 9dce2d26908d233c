// The last-error text as the hub and every adapter keep it: a 512-byte
// buffer holding at most 510 characters, and the copy rule of the getters
// (NopaGetLastError, GetLastConversionError).
#ifndef FILTERHUB_ERROR_TEXT_H
#define FILTERHUB_ERROR_TEXT_H

#include <string.h>

namespace errortext {

constexpr size_t kLastErrorSize = 512;

// A text of 511 characters fits whole; a longer one keeps its first 510.
inline void Store(char (&stored)[kLastErrorSize], const char* text) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  if (length >= kLastErrorSize) length = kLastErrorSize - 2;
  memcpy(stored, text, length);
  stored[length] = '\0';
}

// Whole when shorter than size - 1 characters, else cut to size - 2. Nothing
// is written outside buffer[0 .. size-1], also for sizes 0 and 1.
inline void CopyOut(const char* text, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  size_t room = static_cast<size_t>(size);
  if (length >= room - 1) length = room >= 2 ? room - 2 : 0;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
}

}  // namespace errortext

#endif
