// CStringBuffer: storage, assignment, appending, insertion and formatting.
#include "baselib/stringbuffer.hpp"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <cstdint>

#include "baselib/memory.h"
#include "baselib/numbers.h"
#include "heap_release.h"

namespace {

// Capacities stay below INT_MAX so that capacity + 1 bytes can be allocated
// and every length fits the 32-bit fields.
constexpr int64_t kMaxCapacity = INT_MAX - 1;

// Half-open test: p must lie in [block, block + size), and a null block contains nothing.
bool overlaps(const char* p, const char* block, int64_t size) {
  return block != nullptr && p >= block && p < block + size;
}

// Same rounding as for the C record: need 20 with block 16 gives 32, so the result always exceeds
// need.
int64_t roundedCapacity(int64_t need, int blockSize) {
  return (need / blockSize + 1) * blockSize;
}

}  // namespace

char* CStringBuffer::allocString(int n) {
  // A non-positive n still gets one byte, so a terminator always fits.
  return static_cast<char*>(KvoMemAlloc(n > 0 ? static_cast<size_t>(n) : 1));
}

char* CStringBuffer::reallocString(char* p, int n) {
  size_t want = n > 0 ? static_cast<size_t>(n) : 1;
  if (p == nullptr) return allocString(n);
  // The process heap is the C runtime's, so the old usable size is known and
  // only the bytes beyond it are new.
  size_t old = malloc_usable_size(p);
  char* moved = static_cast<char*>(KvoMemRealloc(p, want));
  // Only the bytes past the old usable size are zeroed, and only when growing.
  if (moved != nullptr && want > old) memset(moved + old, 0, want - old);
  return moved;
}

void CStringBuffer::freeString(char* p) {
  if (p != nullptr) KvoMemFree(p);
}

// Takes one block at once; if the allocation fails, the buffer stays without storage.
CStringBuffer::CStringBuffer()
    : text_(nullptr),
      capacity_(0),
      length_(0),
      end_(nullptr),
      blockSize_(kDefaultBlockSize),
      scratch_(nullptr),
      scratchSize_(0) {
  giveStorage();
}

// A non-positive block size becomes 1, since growth steps by whole blocks.
CStringBuffer::CStringBuffer(int n)
    : text_(nullptr),
      capacity_(0),
      length_(0),
      end_(nullptr),
      blockSize_(n > 0 ? n : 1),
      scratch_(nullptr),
      scratchSize_(0) {
  giveStorage();
}

CStringBuffer::CStringBuffer(const char* s)
    : text_(nullptr),
      capacity_(0),
      length_(0),
      end_(nullptr),
      blockSize_(kDefaultBlockSize),
      scratch_(nullptr),
      scratchSize_(0) {
  set(s, -1);
}

// Takes the default block size, not the source's. An empty source leaves the copy without storage
// until a method that calls giveStorage runs.
CStringBuffer::CStringBuffer(const CStringBuffer& other)
    : text_(nullptr),
      capacity_(0),
      length_(0),
      end_(nullptr),
      blockSize_(kDefaultBlockSize),
      scratch_(nullptr),
      scratchSize_(0) {
  if (other.length_ > 0) set(other.text_, other.length_);
}

CStringBuffer::~CStringBuffer() {
  baselib::releaseOwnBlock(text_);
  baselib::releaseOwnBlock(scratch_);
}

// A no-op when storage exists; it allocates blockSize_ + 1 bytes, so capacity_ excludes the
// terminator's byte.
void CStringBuffer::giveStorage() {
  if (hasStorage()) return;
  char* block = allocString(blockSize_ + 1);
  if (block == nullptr) return;
  text_ = block;
  capacity_ = blockSize_;
  setLength(0);
}

// Requires text_ non-null and n <= capacity_; the byte at text_ + n exists because blocks are
// capacity_ + 1 long.
void CStringBuffer::setLength(int n) {
  length_ = n;
  end_ = text_ + n;
  *end_ = '\0';
}

// New storage of the given capacity holding the first keep bytes of the text.
bool CStringBuffer::replaceStorage(int capacity, int keep) {
  // keep must not exceed capacity; on failure the old text stays and false is returned.
  char* block = allocString(capacity + 1);
  if (block == nullptr) return false;
  if (keep > 0) memcpy(block, text_, static_cast<size_t>(keep));
  baselib::releaseOwnBlock(text_);
  text_ = block;
  capacity_ = capacity;
  setLength(keep);
  return true;
}

CStringBuffer& CStringBuffer::set(const char* s, int n) {
  // A null source means empty text; a negative n measures s, capped just under INT_MAX.
  if (s == nullptr) n = 0;
  else if (n < 0) n = static_cast<int>(strnlen(s, INT_MAX - 1));
  // Growth happens when n bytes plus the NUL do not fit: capacity 16, block 16 and n 16 give 32. A
  // rounded capacity past kMaxCapacity or a failed allocation leaves the text unchanged.
  if (!hasStorage() || n >= capacity_) {
    int64_t capacity = roundedCapacity(n, blockSize_);
    if (capacity > kMaxCapacity) return *this;
    // The new block is filled before the old one goes: s may lie in it.
    char* block = allocString(static_cast<int>(capacity) + 1);
    if (block == nullptr) return *this;
    if (n > 0) memcpy(block, s, static_cast<size_t>(n));
    baselib::releaseOwnBlock(text_);
    text_ = block;
    capacity_ = static_cast<int>(capacity);
  } else if (n > 0) {
    // memmove is used because s may point into the current text.
    memmove(text_, s, static_cast<size_t>(n));
  }
  setLength(n);
  return *this;
}

CStringBuffer& CStringBuffer::set(const CStringBuffer& other) {
  // Equal content, including self-assignment, copies nothing; for an empty pair, storage is only
  // ensured.
  if (other.length_ == length_ && (length_ == 0 || memcmp(other.text_, text_, static_cast<size_t>(length_)) == 0)) {
    giveStorage();
    return *this;
  }
  return set(other.text_, other.length_);
}

CStringBuffer& CStringBuffer::operator=(const CStringBuffer& other) {
  return set(other);
}

CStringBuffer& CStringBuffer::set(int v) {
  return set(static_cast<long long>(v));
}

CStringBuffer& CStringBuffer::set(long long v) {
  // The text is emptied first so that assureBufSize keeps no old bytes. 64 bytes exceed the 20
  // characters of the longest value, -9223372036854775808.
  giveStorage();
  if (!hasStorage()) return *this;
  setLength(0);
  assureBufSize(64);
  int written = snprintf(text_, static_cast<size_t>(capacity_), "%lld", v);
  if (written < 0) written = 0;
  // A negative snprintf result counts as empty; a cut result keeps capacity_ - 1 bytes.
  setLength(written < capacity_ ? written : capacity_ - 1);
  return *this;
}

CStringBuffer& CStringBuffer::append(const char* s, int n) {
  // An empty buffer takes the bytes as its whole text through set.
  if (length_ <= 0 || !hasStorage()) return set(s, n);
  if (s == nullptr) return *this;
  if (n < 0) n = static_cast<int>(strnlen(s, INT_MAX - 1));
  return insertBytes(s, n, length_);
}

CStringBuffer& CStringBuffer::append(const CStringBuffer& other) {
  if (other.text_ == nullptr) {
    giveStorage();
    return *this;
  }
  return append(other.text_, other.length_);
}

CStringBuffer& CStringBuffer::operator+=(const CStringBuffer& other) {
  return append(other);
}

CStringBuffer& CStringBuffer::append(int v) {
  return append(static_cast<long long>(v));
}

CStringBuffer& CStringBuffer::append(long long v) {
  // 32 bytes hold any %lld result with its NUL.
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%lld", v);
  return append(digits, n);
}

CStringBuffer& CStringBuffer::append(double x) {
  char number[64];
  int n = realconv_ftoa(x, number, sizeof number);
  // The converter's count is clamped to 0..63, so a failure appends nothing and no count reaches
  // past the array.
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof number) - 1) n = static_cast<int>(sizeof number) - 1;
  return append(number, n);
}

// Puts n bytes of s before byte pos; appending is inserting at the end.
CStringBuffer& CStringBuffer::insertBytes(const char* s, int n, int pos) {
  if (length_ <= 0 || !hasStorage()) return set(s, n);
  // pos is clamped into 0..length_, and inserting nothing changes nothing.
  if (pos < 0) pos = 0;
  if (pos > length_) pos = length_;
  if (n <= 0) return *this;
  int64_t total = static_cast<int64_t>(length_) + n;
  // The total plus its NUL must stay within kMaxCapacity.
  if (total > kMaxCapacity - 1) return *this;
  // Growth happens when length_ + n bytes leave no byte for the NUL. Example: length 10, capacity
  // 16, block 16 and n 6 give total 16 and a new capacity of roundedCapacity(17) = 32.
  if (n >= capacity_ - length_) {
    int64_t capacity = roundedCapacity(total + 1, blockSize_);
    if (capacity > kMaxCapacity) return *this;
    // All copies are made before the old block is released, so inserting
    // the buffer's own text reads no freed memory.
    char* block = allocString(static_cast<int>(capacity) + 1);
    if (block == nullptr) return *this;
    // Three copies build the prefix, the new bytes and the tail in the new block.
    memcpy(block, text_, static_cast<size_t>(pos));
    memcpy(block + pos, s, static_cast<size_t>(n));
    memcpy(block + pos + n, text_ + pos, static_cast<size_t>(length_ - pos));
    baselib::releaseOwnBlock(text_);
    text_ = block;
    capacity_ = static_cast<int>(capacity);
  } else {
    // The tail moves before s is copied; a part of our own text is saved first.
    char* saved = nullptr;
    // Only a tail that must move can overwrite s, and appending at the end moves no bytes first. A
    // failed save leaves the text unchanged.
    if (pos < length_ && overlaps(s, text_, capacity_ + 1)) {
      saved = allocString(n);
      if (saved == nullptr) return *this;
      memcpy(saved, s, static_cast<size_t>(n));
      s = saved;
    }
    // The tail moves right by n first, then the new bytes fill the gap.
    memmove(text_ + pos + n, text_ + pos, static_cast<size_t>(length_ - pos));
    memmove(text_ + pos, s, static_cast<size_t>(n));
    baselib::releaseOwnBlock(saved);
  }
  setLength(static_cast<int>(total));
  return *this;
}

CStringBuffer& CStringBuffer::insert(const CStringBuffer& s, int pos) {
  if (s.text_ == nullptr) {
    giveStorage();
    return *this;
  }
  return insertBytes(s.text_, s.length_, pos);
}

CStringBuffer& CStringBuffer::insert(const char* s, int pos) {
  if (s == nullptr) return *this;
  return insertBytes(s, static_cast<int>(strnlen(s, INT_MAX - 1)), pos);
}

CStringBuffer& CStringBuffer::insert(char* s, int pos) {
  return insert(static_cast<const char*>(s), pos);
}

CStringBuffer& CStringBuffer::insert(int v, int pos) {
  // 16 bytes hold any 32-bit %d result with its NUL.
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", v);
  return insertBytes(digits, n, pos);
}

CStringBuffer& CStringBuffer::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vformat(fmt, args);
  va_end(args);
  return *this;
}

CStringBuffer& CStringBuffer::vformat(const char* fmt, va_list args) {
  // A null format or a vsnprintf failure empties the buffer; a longer result keeps its first
  // kMaxFormatLength bytes.
  if (fmt == nullptr) return set("", 0);
  // Formatted into a work area first: the arguments may point into our text.
  char work[kMaxFormatLength + 1];
  int n = vsnprintf(work, sizeof work, fmt, args);
  if (n < 0) return set("", 0);
  return set(work, n < kMaxFormatLength ? n : kMaxFormatLength);
}

CStringBuffer& CStringBuffer::getSubStr(const CStringBuffer& src, int pos, int n, bool append) {
  // Example: src "hello", pos 1, n 10 copies "ello". A pos at or past the end yields empty text,
  // or leaves this buffer as it was when appending.
  if (pos < 0) pos = 0;
  if (pos >= src.length_ || src.text_ == nullptr) return append ? *this : set("", 0);
  if (n < 0 || n > src.length_ - pos) n = src.length_ - pos;
  return append ? this->append(src.text_ + pos, n) : set(src.text_ + pos, n);
}

CStringBuffer& CStringBuffer::attach(char* s, int n, int cap) {
  // The buffer takes ownership of s; its old block is released unless it is s itself.
  if (s == nullptr) return clear();
  if (s != text_) baselib::releaseOwnBlock(text_);
  // A non-positive n measures s up to its first NUL.
  if (n <= 0) n = static_cast<int>(strnlen(s, INT_MAX - 1));
  // The block holds at least the text and its NUL.
  if (cap <= n) cap = n + 1;
  text_ = s;
  capacity_ = cap;
  setLength(n);
  return *this;
}

char* CStringBuffer::detach() {
  // The caller receives the text block; the buffer drops its scratch area and takes a fresh block.
  char* text = text_;
  text_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  end_ = nullptr;
  baselib::releaseOwnBlock(scratch_);
  scratch_ = nullptr;
  scratchSize_ = 0;
  giveStorage();
  return text;
}

CStringBuffer& CStringBuffer::clear() {
  // Ensures storage, then empties the text; if no storage can be had, the buffer stays as it is.
  giveStorage();
  if (hasStorage()) setLength(0);
  return *this;
}

CStringBuffer& CStringBuffer::assureBufSize(int n) {
  if (n <= capacity_ && hasStorage()) return *this;
  // Rounds n up past the next block boundary: n 64 with block 16 gives 80, and n 70 also gives 80;
  // n <= 0 gives one block.
  int64_t capacity = static_cast<int64_t>(n) - n % blockSize_ + blockSize_;
  if (n <= 0) capacity = blockSize_;
  if (capacity > kMaxCapacity) return *this;
  // Without storage nothing can be kept, so replaceStorage copies no bytes.
  if (!hasStorage()) {
    text_ = nullptr;
    length_ = 0;
  }
  // On failure the old block and text stay.
  replaceStorage(static_cast<int>(capacity), length_);
  return *this;
}

char* CStringBuffer::getBufferSetLength(int n) {
  baselib::releaseOwnBlock(scratch_);
  scratch_ = nullptr;
  scratchSize_ = 0;
  // A non-positive n asks for one block; any older scratch area is released first.
  int size = n > 0 ? n : blockSize_;
  if (size > kMaxCapacity) return nullptr;
  // One byte more than asked, so the scratch text always has a NUL behind it.
  scratch_ = allocString(size + 1);
  if (scratch_ == nullptr) return nullptr;
  scratchSize_ = size;
  if (n > 0 && text_ != nullptr) {
    // At most n - 1 bytes of text are preset: length 10 and n 4 copy 3.
    int preset = length_ < n - 1 ? length_ : n - 1;
    if (preset > 0) memcpy(scratch_, text_, static_cast<size_t>(preset));
  }
  return scratch_;
}

CStringBuffer& CStringBuffer::releaseBuffer(bool keep, int n) {
  if (scratch_ == nullptr) return *this;
  if (keep) {
    // The text is measured within scratchSize_ bytes only, and an explicit n is capped at
    // scratchSize_ too.
    int available = static_cast<int>(strnlen(scratch_, static_cast<size_t>(scratchSize_)));
    if (n < 0) n = available;
    if (n > scratchSize_) n = scratchSize_;
    set(scratch_, n);
  }
  // The scratch area is freed whether or not its text was kept.
  baselib::releaseOwnBlock(scratch_);
  scratch_ = nullptr;
  scratchSize_ = 0;
  return *this;
}
