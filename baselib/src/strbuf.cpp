/*
 * Keeps a growable NUL-terminated text behind a C-style record whose storage is one byte larger
 * than its capacity, so the byte at text + length can always hold the terminator. Setting,
 * appending, inserting and formatting go through replaceText or appendText. These compute a
 * block-rounded capacity with blockCapacity, take new storage before releasing the old one and
 * finish with setLength to re-point end and write the NUL. Both accept bytes that lie inside the
 * record's own text. A separate scratch buffer, handed out by strbuf_getBufferSetLength, is copied
 * back into the text by strbuf_releaseBuffer and then freed.
 */
#include "baselib/strbuf.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "baselib/memory.h"
#include "baselib_internal/ascii.h"

namespace {

// The formatting routines work in a buffer of this size; longer texts are cut.
constexpr int kFormatBufferSize = 16384;

// Capacity of (need / B + 1) blocks; 0 when it would not fit the record.
int32_t blockCapacity(int64_t need, int32_t blockSize) {
  // The result always exceeds need, which leaves room for the NUL: need 16 with blocks of 8 gives
  // (2 + 1) * 8 = 24, and need 15 gives 16.
  const int64_t capacity = (need / blockSize + 1) * blockSize;
  return capacity < INT32_MAX ? static_cast<int32_t>(capacity) : 0;
}

// New storage of capacity + 1 zero-filled bytes, or null.
char* takeStorage(int32_t capacity) {
  // The extra byte holds the terminator at text + capacity; a zero capacity, as blockCapacity
  // reports on overflow, yields null.
  if (capacity <= 0) return nullptr;
  return static_cast<char*>(KvoMemAlloc(static_cast<size_t>(capacity) + 1));
}

// Requires storage of at least length + 1 bytes; it re-points end and terminates, so it must
// follow every change of text or length.
void setLength(strbuf* sb, int32_t length) {
  sb->length = length;
  sb->end = sb->text + length;
  *sb->end = '\0';
}

// Leaves length and end alone, so callers follow with setLength or reset end themselves; otherwise
// end would still point into the released storage.
void installStorage(strbuf* sb, char* storage, int32_t capacity) {
  sb->text = storage;
  sb->capacity = capacity;
}

// Fresh storage of one block; the record keeps its old storage on failure.
bool freshStorage(strbuf* sb) {
  // The new block is taken first, so failure leaves text, length and capacity untouched.
  char* storage = takeStorage(sb->blockSize);
  if (storage == nullptr) return false;
  KvoMemFree(sb->text);
  installStorage(sb, storage, sb->blockSize);
  setLength(sb, 0);
  return true;
}

// A negative n means data is NUL-terminated and is measured; null data counts as zero bytes
// whatever n says.
size_t dataLength(const char* data, int n) {
  if (data == nullptr) return 0;
  return n < 0 ? strlen(data) : static_cast<size_t>(n);
}

// Replaces the text by n bytes (data may point into the record's own text).
// On allocation failure the record is left as it was.
bool replaceText(strbuf* sb, const char* data, size_t n) {
  // Counts that cannot fit the 32-bit length fail before anything changes.
  if (n >= static_cast<size_t>(INT32_MAX)) return false;
  const auto count = static_cast<int32_t>(n);
  // There is no room for count bytes plus the NUL: capacity 16, block 16 and 16 bytes give a new
  // capacity of 32. The bytes are copied into the new block before the old one is freed, because
  // data may lie in it.
  if (count >= sb->capacity) {
    const int32_t capacity = blockCapacity(count, sb->blockSize);
    char* storage = takeStorage(capacity);
    if (storage == nullptr) return false;
    if (count > 0) memcpy(storage, data, n);
    KvoMemFree(sb->text);
    installStorage(sb, storage, capacity);
  } else {
    // A record without storage gets one block first; memmove is used because data may overlap the
    // text.
    if (sb->text == nullptr && !freshStorage(sb)) return false;
    if (count > 0) memmove(sb->text, data, n);
  }
  setLength(sb, count);
  return true;
}

// Grows for n more bytes when n >= capacity - length, keeping the text.
bool growFor(strbuf* sb, size_t n) {
  // A record without storage first takes one block and then rechecks with the same n.
  if (sb->text == nullptr) return freshStorage(sb) && growFor(sb, n);
  // Room exists when length + n < capacity, which leaves the NUL's byte free.
  if (static_cast<int64_t>(n) < static_cast<int64_t>(sb->capacity) - sb->length) return true;
  // Example: length 10, capacity 16, block 16, n 6. 6 is not below 16 - 10, so need 17 rounds up
  // to 32.
  const int64_t need = static_cast<int64_t>(sb->length) + static_cast<int64_t>(n) + 1;
  if (need >= INT32_MAX) return false;
  const int32_t capacity = blockCapacity(need, sb->blockSize);
  char* storage = takeStorage(capacity);
  if (storage == nullptr) return false;
  memcpy(storage, sb->text, static_cast<size_t>(sb->length));
  KvoMemFree(sb->text);
  installStorage(sb, storage, capacity);
  // Re-points end into the new storage and rewrites the NUL.
  setLength(sb, sb->length);
  return true;
}

bool appendText(strbuf* sb, const char* data, size_t n) {
  // An empty record, or one without usable storage, takes the bytes as its new text.
  if (sb->text == nullptr || sb->capacity <= 0 || sb->length == 0) return replaceText(sb, data, n);
  if (n == 0) return true;
  // Keep bytes that point into the record's own storage alive across growth.
  std::string own;
  const auto at = reinterpret_cast<uintptr_t>(data);
  const auto storage = reinterpret_cast<uintptr_t>(sb->text);
  // The test also counts the terminator byte at storage + capacity as inside, because growFor may
  // free that storage before memcpy reads data.
  if (at >= storage && at <= storage + static_cast<uintptr_t>(sb->capacity)) {
    own.assign(data, n);
    data = own.data();
  }
  if (!growFor(sb, n)) return false;
  // end points at the old NUL, so the bytes land straight after the text.
  memcpy(sb->end, data, n);
  setLength(sb, sb->length + static_cast<int32_t>(n));
  return true;
}

// Formats into a working buffer first, so arguments may point into the
// record's own text; a longer result is cut to the buffer. Returns the
// length placed, or -1 when formatting fails (a replaced text is then empty).
__attribute__((format(printf, 3, 0))) int formatInto(strbuf* sb, bool append, const char* fmt, va_list args) {
  if (sb == nullptr) return -1;
  char working[kFormatBufferSize];
  // vsnprintf reports the full length even when it cut the output; a null format counts as a
  // failure.
  const int full = fmt != nullptr ? vsnprintf(working, sizeof working, fmt, args) : -1;
  if (full < 0) {
    if (!append) strbuf_clear(sb);
    return -1;
  }
  // Example: a 20000-byte result is placed as its first 16383 bytes, and 16383 is returned.
  const int length = full < kFormatBufferSize ? full : kFormatBufferSize - 1;
  const bool placed = append ? appendText(sb, working, static_cast<size_t>(length))
                             : replaceText(sb, working, static_cast<size_t>(length));
  // -1 is also returned when the record could not take the bytes; the old text then stays.
  return placed ? length : -1;
}

// Leaves the record with no scratch buffer, so a later strbuf_releaseBuffer copies nothing back.
void releaseScratch(strbuf* sb) {
  KvoMemFree(sb->scratch);
  sb->scratch = nullptr;
  sb->scratchSize = 0;
}

}  // namespace

strbuf* strbuf_create(int blockSize, const char* initial) {
  auto* sb = static_cast<strbuf*>(KvoMemAlloc(sizeof(strbuf)));
  if (sb == nullptr) return nullptr;
  // A zero or negative step would never grow; one byte is the least.
  sb->blockSize = blockSize > 0 ? blockSize : 1;
  // Example: "hello" with blocks of 4 gets capacity (5 / 4 + 1) * 4 = 8. A text too long for the
  // record gets capacity 0, so takeStorage fails and creation returns null.
  const size_t length = initial != nullptr ? strlen(initial) : 0;
  const int32_t capacity =
      length < static_cast<size_t>(INT32_MAX) ? blockCapacity(static_cast<int64_t>(length), sb->blockSize) : 0;
  char* storage = takeStorage(capacity);
  if (storage == nullptr) {
    // On failure the half-built record is freed, so no partial record is returned.
    KvoMemFree(sb);
    return nullptr;
  }
  installStorage(sb, storage, capacity);
  memcpy(storage, initial != nullptr ? initial : "", length);
  setLength(sb, static_cast<int32_t>(length));
  return sb;
}

// Null-safe; it releases the text, any scratch buffer and the record itself, so sb must not be
// used afterwards.
void strbuf_destroy(strbuf* sb) {
  if (sb == nullptr) return;
  KvoMemFree(sb->text);
  KvoMemFree(sb->scratch);
  KvoMemFree(sb);
}

void strbuf_clear(strbuf* sb) {
  if (sb == nullptr) return;
  // Without usable storage, clearing means taking one fresh block; if that fails the record stays
  // as it was.
  if (sb->text == nullptr || sb->capacity <= 0) {
    freshStorage(sb);
    return;
  }
  setLength(sb, 0);
}

void strbuf_copy(strbuf* dst, const strbuf* src) {
  // A self-copy returns early; a source without storage copies as empty text.
  if (dst == nullptr || src == nullptr || dst == src) return;
  replaceText(dst, src->text, src->text != nullptr ? static_cast<size_t>(src->length) : 0);
}

// Returns 0 when n more bytes and the terminator fit, and -1 on failure or null; a negative n only
// ensures storage exists.
int strbuf_reserve(strbuf* sb, int n) {
  if (sb == nullptr) return -1;
  if (n < 0) n = 0;
  return growFor(sb, static_cast<size_t>(n)) ? 0 : -1;
}

char* strbuf_set_str(strbuf* sb, const char* data, int n) {
  if (sb == nullptr) return nullptr;
  replaceText(sb, data, dataLength(data, n));
  // end points at the terminating NUL of whatever text the record holds afterwards; a failed
  // replace is not reported separately.
  return sb->end;
}

char* strbuf_append(strbuf* sb, const char* data, int n) {
  if (sb == nullptr) return nullptr;
  appendText(sb, data, dataLength(data, n));
  return sb->end;
}

// Example: "abcd" with "XY" at position 1 becomes "aXYbcd" and 6 is returned; a negative pos gives
// -1.
int strbuf_insert(strbuf* sb, const char* data, int n, int pos) {
  if (sb == nullptr || pos < 0) return -1;
  const size_t count = dataLength(data, n);
  // A position at or past the end is an append, and the new length is returned.
  if (sb->text == nullptr || pos >= sb->length) return appendText(sb, data, count) ? sb->length : -1;
  // The inserted bytes, prefix and rest are copied out first, because the rebuild below reuses the
  // record's own storage.
  const std::string inserted(data != nullptr ? data : "", count);
  const std::string prefix(sb->text, static_cast<size_t>(pos));
  const std::string rest(sb->text + pos, static_cast<size_t>(sb->length - pos));
  if (prefix.size() + inserted.size() + rest.size() >= static_cast<size_t>(INT32_MAX)) return -1;
  // Rebuilt as prefix, inserted bytes and rest, so growth follows the append
  // rule. Storage never shrinks, so putting the old text back cannot fail.
  if (!replaceText(sb, prefix.data(), prefix.size()) || !appendText(sb, inserted.data(), inserted.size()) ||
      !appendText(sb, rest.data(), rest.size())) {
    replaceText(sb, (prefix + rest).data(), prefix.size() + rest.size());
    return -1;
  }
  return sb->length;
}

int strbuf_length(const strbuf* sb) {
  return sb != nullptr ? sb->length : 0;
}

char* strbuf_detach(strbuf* sb) {
  if (sb == nullptr) return nullptr;
  // The caller now owns this text; the scratch buffer is released with it.
  char* text = sb->text;
  releaseScratch(sb);
  // The text now belongs to the caller; the record starts over.
  installStorage(sb, nullptr, 0);
  sb->length = 0;
  sb->end = nullptr;
  // If no fresh block can be taken, the record stays without storage and with capacity 0. Later
  // setters and appends then take storage through replaceText.
  if (char* storage = takeStorage(sb->blockSize)) {
    installStorage(sb, storage, sb->blockSize);
    setLength(sb, 0);
  }
  return text;
}

int strbuf_format(strbuf* sb, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int length = formatInto(sb, false, fmt, args);
  va_end(args);
  return length;
}

int strbuf_append_format(strbuf* sb, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int length = formatInto(sb, true, fmt, args);
  va_end(args);
  return length;
}

// Points into the record's storage, which the next growth may release; it is null after a detach
// whose fresh block failed.
char* strbuf_get(const strbuf* sb) {
  return sb != nullptr ? sb->text : nullptr;
}

char strbuf_getat(const strbuf* sb, int i) {
  // Indexes outside 0..length-1, and records without storage, read as '\0'.
  if (sb == nullptr || sb->text == nullptr || i < 0 || i >= sb->length) return '\0';
  return sb->text[i];
}

char* strbuf_getBufferSetLength(strbuf* sb, int size) {
  if (sb == nullptr) return nullptr;
  releaseScratch(sb);
  // A non-positive size asks for one block.
  const int32_t scratchSize = size > 0 ? size : sb->blockSize;
  auto* scratch = static_cast<char*>(KvoMemAlloc(static_cast<size_t>(scratchSize)));
  if (scratch == nullptr) return nullptr;
  sb->scratch = scratch;
  sb->scratchSize = scratchSize;
  if (size > 0 && sb->text != nullptr) {
    // At most size - 1 bytes of text are copied: length 10 and size 4 copy 3 bytes.
    const int32_t preset = sb->length < size - 1 ? sb->length : size - 1;
    memcpy(scratch, sb->text, static_cast<size_t>(preset));
  }
  return scratch;
}

int strbuf_releaseBuffer(strbuf* sb, int apply, int n) {
  // Without a scratch buffer nothing is copied and apply itself is returned; otherwise the result
  // is 0.
  if (sb == nullptr || sb->scratch == nullptr) return apply;
  if (apply != 0) {
    // Never read past the scratch buffer, whatever n claims.
    const size_t size = static_cast<size_t>(sb->scratchSize);
    // A negative n measures the scratch text up to its first NUL, never beyond scratchSize bytes.
    size_t count = n < 0 ? strnlen(sb->scratch, size) : static_cast<size_t>(n);
    if (count > size) count = size;
    // A failed replace keeps the old text; the scratch buffer is freed either way.
    replaceText(sb, sb->scratch, count);
  }
  releaseScratch(sb);
  return 0;
}

int strbuf_compareNoCase(const strbuf* sb, const char* text) {
  // Null records, missing storage and null text all compare as the empty string.
  const auto* a = reinterpret_cast<const unsigned char*>(sb != nullptr && sb->text != nullptr ? sb->text : "");
  const auto* b = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  for (;; ++a, ++b) {
    const int ca = baselib::foldLower(*a);
    const int cb = baselib::foldLower(*b);
    // Stops at the first difference or at a shared NUL, so bytes after an embedded NUL are not
    // compared. The sign follows the folded unsigned bytes.
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void strbuf_trim(strbuf* sb) {
  if (sb == nullptr || sb->text == nullptr) return;
  // Example: "  ab " has lead 2. The remaining "ab " is shifted to the front, and the trailing
  // pass cuts length 3 to 2.
  int32_t lead = 0;
  while (lead < sb->length && baselib::isWhiteSpace(static_cast<unsigned char>(sb->text[lead]))) ++lead;
  int32_t length = sb->length - lead;
  if (lead > 0) memmove(sb->text, sb->text + lead, static_cast<size_t>(length));
  while (length > 0 && baselib::isWhiteSpace(static_cast<unsigned char>(sb->text[length - 1]))) --length;
  setLength(sb, length);
}

int strbuf_endswith(const strbuf* sb, const char* text, int n, int noCase) {
  // Null text with a non-positive n is an empty suffix and matches.
  if (sb == nullptr || (text == nullptr && n > 0)) return 0;
  const size_t count = dataLength(text, n);
  // A suffix longer than the text can never match.
  if (count > static_cast<size_t>(sb->length)) return 0;
  const char* tail = sb->end - count;
  for (size_t i = 0; i < count; ++i) {
    auto a = static_cast<unsigned char>(tail[i]);
    auto b = static_cast<unsigned char>(text[i]);
    if (noCase != 0) {
      a = baselib::foldLower(a);
      b = baselib::foldLower(b);
    }
    if (a != b) return 0;
  }
  return 1;
}

// Example: "abcdef" with n 2 becomes "cdef" and 4 is returned. An n at or past the length clears
// the text and returns 0, and n <= 0 leaves the text as it is.
int strbuf_ltrunc(strbuf* sb, int n) {
  if (sb == nullptr) return 0;
  if (n <= 0) return sb->length;
  if (n < sb->length) {
    memmove(sb->text, sb->text + n, static_cast<size_t>(sb->length - n));
    setLength(sb, sb->length - n);
    return sb->length;
  }
  strbuf_clear(sb);
  return 0;
}
