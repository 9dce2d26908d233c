// ASCII byte classes and case folding. Independent of the process locale on
// purpose: names of sections, keys, files and codes compare the same
// everywhere, and bytes above 127 are never folded.
#ifndef BASELIB_INTERNAL_ASCII_H
#define BASELIB_INTERNAL_ASCII_H

#include <cstddef>
#include <string>
#include <string_view>

namespace baselib {

constexpr bool isWhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr unsigned char foldUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

constexpr unsigned char foldLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldLower(static_cast<unsigned char>(a[i])) != foldLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Ordering of the lower-case forms, bytes unsigned: <0, 0 or >0.
constexpr int compareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = foldLower(static_cast<unsigned char>(a[i]));
    unsigned char y = foldLower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A strict order for sorting names without regard to case; names that differ
// only in case keep a fixed order between them (plain bytes decide).
constexpr bool lessNoCase(std::string_view a, std::string_view b) {
  int c = compareNoCase(a, b);
  return c != 0 ? c < 0 : a < b;
}

// A control character that text does not hold, by the text server's rule:
// all below 32 but tab, line feed, form feed and carriage return, and DEL.
constexpr bool isControlInText(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
}

inline std::string lowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(foldLower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace baselib

#endif
