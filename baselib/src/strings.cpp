#include "baselib/strings.h"

#include <cstring>

#include "baselib_internal/ascii.h"

using baselib::foldUpper;
using baselib::isWhiteSpace;

namespace {

const char* orEmpty(const char* s) {
  return s != nullptr ? s : "";
}

// Bytes compare as signed 8-bit values, so 0x80..0xFF sort below ASCII.
int signedByte(unsigned char c) {
  return static_cast<signed char>(c);
}

unsigned char plain(unsigned char c) {
  return c;
}

// Compares over the common length (at most limit bytes when limit >= 0);
// with a limit, only the bytes within it count; without one, a shorter text
// that is a prefix of the other is the smaller.
template <unsigned char (*Fold)(unsigned char)>
int compareBytes(const char* a, const char* b, long limit) {
  const auto* x = reinterpret_cast<const unsigned char*>(orEmpty(a));
  const auto* y = reinterpret_cast<const unsigned char*>(orEmpty(b));
  size_t la = strlen(orEmpty(a));
  size_t lb = strlen(orEmpty(b));
  size_t common = la < lb ? la : lb;
  if (limit >= 0 && static_cast<size_t>(limit) < common) common = static_cast<size_t>(limit);
  for (size_t i = 0; i < common; ++i) {
    int cx = signedByte(Fold(x[i]));
    int cy = signedByte(Fold(y[i]));
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  if (limit >= 0) return 0;
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

// Equality over the first n bytes, a shorter text taking part with its NUL;
// n <= 0 compares the whole texts. Two nulls are equal, a null and a text not.
template <unsigned char (*Fold)(unsigned char)>
int equalBytes(const char* a, const char* b, int n) {
  if (a == nullptr || b == nullptr) return (a == nullptr && b == nullptr) ? 1 : 0;
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (long i = 0; n <= 0 || i < n; ++i) {
    if (Fold(x[i]) != Fold(y[i])) return 0;
    if (x[i] == '\0') return 1;
  }
  return 1;
}

}  // namespace

int KvoCompareNoCase(const char* a, const char* b) {
  return compareBytes<foldUpper>(a, b, -1);
}

int KvoCompareLenNoCase(const char* a, const char* b, int n) {
  return n <= 0 ? 0 : compareBytes<foldUpper>(a, b, n);
}

int KvoCompareLen(const char* a, const char* b, int n) {
  return n <= 0 ? 0 : compareBytes<plain>(a, b, n);
}

int KvoStrEquals(const char* a, const char* b) {
  return equalBytes<plain>(a, b, 0);
}

int KvoStrNoCaseEquals(const char* a, const char* b) {
  return equalBytes<foldUpper>(a, b, 0);
}

int KvoStrLenEquals(const char* a, const char* b, int n) {
  return equalBytes<plain>(a, b, n);
}

int KvoStrLenNoCaseEquals(const char* a, const char* b, int n) {
  return equalBytes<foldUpper>(a, b, n);
}

int KvoNextToken(const char* text, char sep, char* out, int outSize, int* pos) {
  if (out == nullptr || outSize <= 0) return 0;
  out[0] = '\0';
  if (text == nullptr || pos == nullptr) return 0;
  const long length = static_cast<long>(strlen(text));
  long at = *pos;
  if (at < 0 || at > length) return 0;
  for (;;) {
    out[0] = '\0';
    const long start = at;
    while (at < length && text[at] != sep) ++at;
    *pos = static_cast<int>(at);
    if (at == length && at == start) return 0;

    long take = at - start;
    if (take > outSize - 1) take = outSize - 1;
    memcpy(out, text + start, static_cast<size_t>(take));
    out[take] = '\0';
    TrimString(out);
    const bool empty = out[0] == '\0';
    if (at < length) *pos = static_cast<int>(++at);
    // Empty tokens between separators are skipped; only a last one counts.
    if (empty && at < length) continue;
    return 1;
  }
}

void TrimString(char* text) {
  if (text == nullptr) return;
  size_t lead = 0;
  while (text[lead] != '\0' && isWhiteSpace(static_cast<unsigned char>(text[lead]))) ++lead;
  size_t length = strlen(text + lead);
  if (lead > 0) memmove(text, text + lead, length + 1);
  while (length > 0 && isWhiteSpace(static_cast<unsigned char>(text[length - 1]))) text[--length] = '\0';
}
