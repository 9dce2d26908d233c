/*
 * Encodes bytes as Base64 text in the standard alphabet with "=" padding, and decodes such text
 * back into bytes. Both functions return the result's length and put a KvoMemAlloc buffer into
 * *out. On failure they return 0 and leave *out null. Decoding skips bytes that are not in the
 * alphabet, and it ends the text at the first NUL or "=", so a trailing group may be unpadded.
 */
#include "baselib/base64.h"

#include <climits>
#include <cstddef>

#include "baselib/memory.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, or -1 for any other byte.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int KvoBase64Encode(const void* data, int n, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (data == nullptr || n < 0) n = 0;
  const size_t groups = (static_cast<size_t>(n) + 2) / 3;
  // The text length must fit the int result.
  if (groups * 4 > static_cast<size_t>(INT_MAX)) return 0;
  // Holds groups * 4 characters plus the NUL; an empty or null input gives "" and 0, the same
  // count as a failure but with *out set.
  char* text = static_cast<char*>(KvoMemAlloc(groups * 4 + 2));
  if (text == nullptr) return 0;

  const auto* in = static_cast<const unsigned char*>(data);
  size_t at = 0;
  for (size_t i = 0; i < static_cast<size_t>(n); i += 3) {
    const size_t left = static_cast<size_t>(n) - i;
    // Three bytes are packed into 24 bits and split into four sextets: "Ma" is 0x4D6100, giving
    // 19, 22 and 4, so "TWE" and one "=".
    unsigned bits = static_cast<unsigned>(in[i]) << 16;
    if (left > 1) bits |= static_cast<unsigned>(in[i + 1]) << 8;
    if (left > 2) bits |= in[i + 2];
    text[at++] = kAlphabet[(bits >> 18) & 63];
    text[at++] = kAlphabet[(bits >> 12) & 63];
    text[at++] = left > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
    text[at++] = left > 2 ? kAlphabet[bits & 63] : '=';
  }
  text[at] = '\0';
  *out = text;
  return static_cast<int>(at);
}

int KvoBase64Decode(const char* text, int n, unsigned char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (text == nullptr || n < 0) n = 0;

  // Reading stops at the first NUL or "=", whichever comes first.
  size_t limit = 0;
  size_t kept = 0;
  // Characters outside the alphabet, such as line breaks, are passed over but still move limit;
  // kept counts only alphabet characters.
  while (limit < static_cast<size_t>(n) && text[limit] != '\0' && text[limit] != '=') {
    if (sextet(static_cast<unsigned char>(text[limit])) >= 0) ++kept;
    ++limit;
  }
  // Each whole group of four gives three bytes, and the extra three bytes cover a trailing partial
  // group.
  auto* bytes = static_cast<unsigned char*>(KvoMemAlloc((kept / 4) * 3 + 3));
  if (bytes == nullptr) return 0;

  size_t at = 0;
  unsigned bits = 0;
  int pending = 0;
  for (size_t i = 0; i < limit; ++i) {
    const int v = sextet(static_cast<unsigned char>(text[i]));
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++pending == 4) {
      bytes[at++] = static_cast<unsigned char>(bits >> 16);
      bytes[at++] = static_cast<unsigned char>(bits >> 8);
      bytes[at++] = static_cast<unsigned char>(bits);
      bits = 0;
      pending = 0;
    }
  }
  // A final group of two characters gives one byte, of three two bytes.
  if (pending == 2) {
    bytes[at++] = static_cast<unsigned char>(bits >> 4);
  } else if (pending == 3) {
    // "TWE" leaves 18 bits, 79236: bits >> 10 is 0x4D and the low byte of bits >> 2 is 0x61, so
    // "Ma"; a single leftover character holds under a byte and is dropped.
    bytes[at++] = static_cast<unsigned char>(bits >> 10);
    bytes[at++] = static_cast<unsigned char>(bits >> 2);
  }
  *out = bytes;
  return static_cast<int>(at);
}
