// CStringBuffer: comparison, searching, replacement, case and white space.
#include <string.h>

#include <climits>
#include <cstdint>

#include "baselib/stringbuffer.hpp"
#include "baselib/strings.h"
#include "baselib_internal/ascii.h"
#include "heap_release.h"

namespace {

using baselib::foldUpper;

// Searches end at the first NUL byte of the text.
int searchLength(const char* text, int length) {
  // A null text or a non-positive length searches nothing; an embedded NUL shortens the search to
  // the bytes before it.
  if (text == nullptr || length <= 0) return 0;
  return static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

bool sameBytes(const char* a, const char* b, int n, bool ignoreCase) {
  // Both ranges must hold n bytes; case-insensitive equality is left to equalsNoCase.
  if (!ignoreCase) return memcmp(a, b, static_cast<size_t>(n)) == 0;
  return baselib::equalsNoCase(std::string_view(a, static_cast<size_t>(n)),
                               std::string_view(b, static_cast<size_t>(n)));
}

}  // namespace

bool CStringBuffer::operator==(const CStringBuffer& other) const {
  // Exact byte comparison; two empty buffers are equal even without storage.
  if (length_ != other.length_) return false;
  return length_ == 0 || memcmp(text_, other.text_, static_cast<size_t>(length_)) == 0;
}

int CStringBuffer::compareNoCase(const char* s) const {
  // A buffer without storage compares as the empty string.
  return KvoCompareNoCase(text_ != nullptr ? text_ : "", s);
}

bool CStringBuffer::equals(const char* s) const {
  // Equality here ignores case, unlike operator==.
  return compareNoCase(s) == 0;
}

bool CStringBuffer::endsWith(const char* s, int n, bool ignoreCase) const {
  if (s == nullptr) return false;
  // A negative n measures s, and an empty suffix always matches.
  if (n < 0) n = static_cast<int>(strnlen(s, INT_MAX - 1));
  if (length_ < n) return false;
  return n == 0 || sameBytes(text_ + length_ - n, s, n, ignoreCase);
}

int CStringBuffer::copyTo(char* dst, int size) const {
  if (dst == nullptr || size <= 0) return 0;
  // Copies at most size - 1 bytes and always terminates: length 10 into size 4 writes 3 bytes and
  // returns 3.
  int n = length_ < size - 1 ? length_ : size - 1;
  if (n > 0) memcpy(dst, text_, static_cast<size_t>(n));
  dst[n] = '\0';
  return n;
}

void CStringBuffer::print(FILE* f) const {
  if (f == nullptr || text_ == nullptr) return;
  // %.*s prints at most length_ bytes and stops early at an embedded NUL.
  fprintf(f, "%.*s", length_, text_);
}

int CStringBuffer::find(char c, int start, bool ignoreCase) const {
  int len = searchLength(text_, length_);
  // A start outside 0..len-1 finds nothing; case folding maps both sides to upper case.
  if (len == 0 || start < 0 || start >= len) return -1;
  unsigned char want = ignoreCase ? foldUpper(static_cast<unsigned char>(c)) : static_cast<unsigned char>(c);
  for (int i = start; i < len; ++i) {
    unsigned char at = static_cast<unsigned char>(text_[i]);
    if ((ignoreCase ? foldUpper(at) : at) == want) return i;
  }
  return -1;
}

int CStringBuffer::find(const char* s, int start, bool ignoreCase) const {
  int len = searchLength(text_, length_);
  if (s == nullptr || len == 0 || start < 0 || start >= len) return -1;
  // An empty s matches at start.
  int n = static_cast<int>(strlen(s));
  for (int i = start; i + n <= len; ++i) {
    if (sameBytes(text_ + i, s, n, ignoreCase)) return i;
  }
  return -1;
}

int CStringBuffer::findReverse(char c, bool ignoreCase) const {
  int len = searchLength(text_, length_);
  unsigned char want = ignoreCase ? foldUpper(static_cast<unsigned char>(c)) : static_cast<unsigned char>(c);
  for (int i = len - 1; i >= 0; --i) {
    unsigned char at = static_cast<unsigned char>(text_[i]);
    if ((ignoreCase ? foldUpper(at) : at) == want) return i;
  }
  return -1;
}

// Matches are taken from the end of the text towards its start, so that
// overlapping occurrences pair up from the right. An empty search text
// matches nothing (it would otherwise match forever).
CStringBuffer& CStringBuffer::replace(const char* from, const char* to) {
  // The text is left unchanged when from is null or empty, when there is no storage, or when from
  // is longer than the text.
  if (from == nullptr || *from == '\0' || text_ == nullptr) return *this;
  if (to == nullptr) to = "";
  const int64_t fromLen = static_cast<int64_t>(strlen(from));
  const int64_t toLen = static_cast<int64_t>(strlen(to));
  if (fromLen > length_) return *this;

  // First pass: the final length and the capacity that stepwise growth reaches.
  int64_t newLength = length_;
  int64_t capacity = capacity_;
  int64_t matches = 0;
  // Example: "aaa" with "aa" replaced by "b" matches only at 1, since p then jumps to -1, giving
  // "ab".
  for (int64_t p = length_ - fromLen; p >= 0;) {
    if (memcmp(text_ + p, from, static_cast<size_t>(fromLen)) != 0) {
      --p;
      continue;
    }
    ++matches;
    // Grows as appending would, by rounding capacity + toLen past the next block boundary;
    // capacity never shrinks.
    if (toLen - fromLen >= capacity - newLength) {
      int64_t want = capacity + toLen;
      capacity = want - want % blockSize_ + blockSize_;
    }
    newLength += toLen - fromLen;
    p -= fromLen;
  }
  if (matches == 0) return *this;
  // A result that needs more than INT_MAX - 1 bytes leaves the text as it was.
  if (capacity > INT_MAX - 1 || newLength >= capacity) return *this;

  // Second pass: the new text is built from its end in a fresh block.
  char* block = allocString(static_cast<int>(capacity) + 1);
  if (block == nullptr) return *this;
  // out walks down from newLength: each match writes the unchanged bytes after it, then to, and
  // tail marks where the next copy stops.
  int64_t out = newLength;
  int64_t tail = length_;
  for (int64_t p = length_ - fromLen; p >= 0;) {
    if (memcmp(text_ + p, from, static_cast<size_t>(fromLen)) != 0) {
      --p;
      continue;
    }
    int64_t keep = tail - (p + fromLen);
    out -= keep;
    memcpy(block + out, text_ + p + fromLen, static_cast<size_t>(keep));
    out -= toLen;
    memcpy(block + out, to, static_cast<size_t>(toLen));
    tail = p;
    p -= fromLen;
  }
  // The bytes before the leftmost match are copied last.
  memcpy(block, text_, static_cast<size_t>(tail));
  baselib::releaseOwnBlock(text_);
  text_ = block;
  capacity_ = static_cast<int>(capacity);
  setLength(static_cast<int>(newLength));
  return *this;
}

CStringBuffer& CStringBuffer::toUpperCase() {
  // Folds every byte up to length_, embedded NUL bytes included.
  for (int i = 0; i < length_; ++i) text_[i] = static_cast<char>(foldUpper(static_cast<unsigned char>(text_[i])));
  return *this;
}

CStringBuffer& CStringBuffer::toLowerCase() {
  for (int i = 0; i < length_; ++i) {
    text_[i] = static_cast<char>(baselib::foldLower(static_cast<unsigned char>(text_[i])));
  }
  return *this;
}

CStringBuffer& CStringBuffer::trim() {
  if (length_ <= 0) return *this;
  int lead = 0;
  while (lead < length_ && baselib::isWhiteSpace(static_cast<unsigned char>(text_[lead]))) ++lead;
  // Example: "  ab " keeps "ab" with length 2.
  int n = length_ - lead;
  if (lead > 0) memmove(text_, text_ + lead, static_cast<size_t>(n));
  while (n > 0 && baselib::isWhiteSpace(static_cast<unsigned char>(text_[n - 1]))) --n;
  setLength(n);
  return *this;
}

// A carriage return without a line feed behind it gets one.
CStringBuffer& CStringBuffer::convertLinebreaks() {
  // Example: "a\rb" has one lone carriage return and becomes "a\r\nb", going from length 3 to 4;
  // "\r\n" is left alone.
  int lone = 0;
  for (int i = 0; i < length_; ++i) {
    if (text_[i] == '\r' && (i + 1 >= length_ || text_[i + 1] != '\n')) ++lone;
  }
  if (lone == 0) return *this;
  int64_t newLength = static_cast<int64_t>(length_) + lone;
  // A length too large, or a failed growth, leaves the text as it was.
  if (newLength > INT_MAX - 2) return *this;
  if (newLength >= capacity_) {
    assureBufSize(static_cast<int>(newLength) + 1);
    if (newLength >= capacity_) return *this;
  }
  // Widened in place from the end; `following` is the original next byte.
  int64_t out = newLength;
  char following = '\0';
  bool atEnd = true;
  // Writing from the end in place is possible because out stays above i, so no unread byte is
  // overwritten.
  for (int i = length_ - 1; i >= 0; --i) {
    char c = text_[i];
    if (c == '\r' && (atEnd || following != '\n')) text_[--out] = '\n';
    text_[--out] = c;
    following = c;
    atEnd = false;
  }
  setLength(static_cast<int>(newLength));
  return *this;
}
