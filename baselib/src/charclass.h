// Byte classes shared by the string routines: the white-space set and ASCII
// case folding. Independent of the process locale on purpose.
#ifndef BASELIB_SRC_CHARCLASS_H
#define BASELIB_SRC_CHARCLASS_H

namespace baselib {

inline bool isWhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline unsigned char foldUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

inline unsigned char foldLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace baselib

#endif
