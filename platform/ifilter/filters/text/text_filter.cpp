// libifilter_text.so: plain text, one text chunk per paragraph (line).
// UTF-8 or UTF-16 after a byte order mark, else UTF-8 when the bytes are
// well-formed UTF-8, else Windows-1252. Content that is not text (a program,
// compressed or random bytes that merely carry a text name) is refused.
//
// The document is read twice in blocks, never whole: a first pass decides
// the encoding (which depends on every byte) and whether it is text at all,
// then its text is decoded as the chunks are asked for, so memory does not
// grow with the document and the first chunk comes after one quick pass.
#include <errno.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "baselib/export.h"
#include "baselib_internal/ascii.h"
#include "filter_file.h"
#include "ifilter/prepared_filter.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"
#include "ifilter/utf16.h"

namespace {

using namespace ifilter;

constexpr size_t kBlockSize = 65536;

// 0x80..0x9F of Windows-1252; the five unassigned bytes keep their C1 code.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

enum class Encoding { Utf8, Windows1252, Utf16Little, Utf16Big };

// Where a block may be cut without splitting a UTF-8 sequence: before a
// lead byte whose sequence runs past the end (its bytes go with the next
// block, so decoding in blocks gives what decoding the whole gives).
size_t Utf8Cut(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

char16_t Unit(const char* pair, bool bigEndian) {
  const auto a = static_cast<unsigned char>(pair[0]), b = static_cast<unsigned char>(pair[1]);
  return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
}

// Reads up to kBlockSize bytes after the carried ones; false on a read error.
bool ReadBlock(int fd, std::string* block, size_t carried, bool* end) {
  block->resize(carried + kBlockSize);
  for (;;) {
    ssize_t n = read(fd, block->data() + carried, kBlockSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    block->resize(carried + static_cast<size_t>(n));
    *end = n == 0;
    return true;
  }
}

class TextFilter final : public PreparedFilter {
public:
  ~TextFilter() override {
    if (fd_ >= 0) close(fd_);
  }

  HRESULT Init(uint32_t flags, uint32_t attributeCount, const FullPropSpec* attributes,
               uint32_t* resultFlags) override {
    HRESULT hr = PreparedFilter::Init(flags, attributeCount, attributes, resultFlags);
    if (!Succeeded(hr)) return hr;
    // Each Init starts the document over.
    started_ = lseek(fd_, static_cast<off_t>(textStart_), SEEK_SET) >= 0;
    if (!started_) return FILTER_E_ACCESS;
    pending_.clear();
    units_.clear();
    position_ = 0;
    endOfFile_ = failed_ = false;
    chunkId_ = 0;
    inChunk_ = lineOpen_ = false;
    nextChunk_ = true;  // even an empty document is one (empty) paragraph
    return S_OK;
  }

  HRESULT GetChunk(StatChunk* chunk) override {
    if (chunk == nullptr) return E_POINTER;
    if (!started_) return E_FAIL;
    // The rest of a line not read is passed over.
    char16_t unit;
    while (lineOpen_ && Peek(&unit) && unit != u'\n' && unit != u'\r') Take();
    if (lineOpen_) EndLine();
    if (failed_) return FILTER_E_ACCESS;
    if (!nextChunk_) {
      inChunk_ = false;
      return FILTER_E_END_OF_CHUNKS;
    }
    nextChunk_ = false;
    inChunk_ = lineOpen_ = true;
    *chunk = StatChunk{};
    chunk->idChunk = ++chunkId_;
    // The break before every line after the first stands for its line end.
    chunk->breakType = chunkId_ == 1 ? CHUNK_NO_BREAK : CHUNK_EOP;
    chunk->flags = CHUNK_TEXT;
    chunk->attribute.guidPropSet = PSGUID_STORAGE;
    chunk->attribute.psProperty.ulKind = PRSPEC_PROPID;
    chunk->attribute.psProperty.propid = PID_STG_CONTENTS;
    chunk->idChunkSource = chunk->idChunk;
    return S_OK;
  }

  HRESULT GetText(uint32_t* count, char16_t* buffer) override {
    if (count == nullptr || buffer == nullptr) return E_POINTER;
    if (!inChunk_) {
      *count = 0;
      return FILTER_E_NO_TEXT;
    }
    if (!lineOpen_) {
      *count = 0;
      return FILTER_E_NO_MORE_TEXT;
    }
    uint32_t n = 0;
    char16_t unit;
    while (n < *count && Peek(&unit) && unit != u'\n' && unit != u'\r') {
      buffer[n++] = unit;
      Take();
    }
    // A line end right after the text makes this its last piece.
    EndLine();
    *count = n;
    if (failed_) return FILTER_E_ACCESS;
    if (n == 0 && !lineOpen_) return FILTER_E_NO_MORE_TEXT;
    return lineOpen_ ? S_OK : FILTER_S_LAST_TEXT;
  }

  HRESULT GetValue(PropVariant** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return FILTER_E_NO_VALUES;
  }

protected:
  HRESULT Prepare(const std::string& path) override {
    if (HRESULT hr = OpenSeekableFile(path, &fd_); !Succeeded(hr)) return hr;
    bool text = false;
    if (HRESULT hr = Examine(path, &text); !Succeeded(hr)) return hr;
    if (!text) {
      SetErrorDescription("The content of the document is not text.");
      return FILTER_E_UNKNOWNFORMAT;
    }
    return S_OK;
  }

private:
  // The first pass, by the text server's rule: UTF-16 after its byte order
  // mark in whole units, or UTF-8, without NUL characters; else no control
  // characters but tab, line feed, form feed and carriage return, which
  // leaves the bytes above 127 to Windows-1252. *text: whether it is text.
  HRESULT Examine(const std::string& path, bool* text) {
    std::string block;
    bool end = false;
    size_t carried = 0;
    bool first = true, utf8 = true, nul = false, control = false, wide = false, bigEndian = false;
    bool high = false;  // UTF-16: a high surrogate waits for its partner
    for (;;) {
      if (!ReadBlock(fd_, &block, carried, &end)) return FileFailure(path, errno);
      std::string_view bytes = block;
      if (first) {
        first = false;
        for (bool big : {false, true}) {
          if (bytes.starts_with(big ? "\xFE\xFF" : "\xFF\xFE")) {
            wide = true;
            bigEndian = big;
            textStart_ = 2;
            bytes.remove_prefix(2);
            break;
          }
        }
        if (!wide && bytes.starts_with("\xEF\xBB\xBF")) textStart_ = 3;
      }
      if (wide) {
        const size_t whole = bytes.size() - bytes.size() % 2;
        for (size_t i = 0; i < whole; i += 2) {
          const char16_t unit = Unit(bytes.data() + i, bigEndian);
          if (unit == 0 || (IsLowSurrogate(unit) != high)) return *text = false, S_OK;
          high = IsHighSurrogate(unit);
        }
        if (end) {
          *text = whole == bytes.size() && !high;
          encoding_ = bigEndian ? Encoding::Utf16Big : Encoding::Utf16Little;
          return S_OK;
        }
        carried = bytes.size() - whole;
      } else {
        const size_t cut = end ? bytes.size() : Utf8Cut(bytes);
        if (utf8 && !IsValidUtf8(bytes.substr(0, cut))) utf8 = false;
        for (char c : bytes.substr(0, cut)) {
          nul = nul || c == '\0';
          control = control || baselib::isControlInText(static_cast<unsigned char>(c));
        }
        if (end) {
          *text = !((!utf8 || nul) && control);
          encoding_ = utf8 || textStart_ == 3 ? Encoding::Utf8 : Encoding::Windows1252;
          return S_OK;
        }
        carried = bytes.size() - cut;
      }
      const size_t consumed = block.size() - carried;
      block.erase(0, consumed);
    }
  }

  // Decodes the next block into units_; false at the end of the document.
  bool Refill() {
    units_.clear();
    position_ = 0;
    while (units_.empty() && !endOfFile_ && !failed_) {
      const size_t carried = pending_.size();
      if (!ReadBlock(fd_, &pending_, carried, &endOfFile_)) {
        failed_ = true;
        break;
      }
      std::string_view bytes = pending_;
      size_t used = bytes.size();
      switch (encoding_) {
        case Encoding::Utf8:
          used = endOfFile_ ? bytes.size() : Utf8Cut(bytes);
          units_ = Utf8ToUtf16(bytes.substr(0, used));
          break;
        case Encoding::Windows1252:
          for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            units_ += b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
          }
          break;
        case Encoding::Utf16Little:
        case Encoding::Utf16Big:
          used = bytes.size() - bytes.size() % 2;
          for (size_t i = 0; i < used; i += 2) units_ += Unit(bytes.data() + i, encoding_ == Encoding::Utf16Big);
          break;
      }
      pending_.erase(0, used);
    }
    return !units_.empty();
  }

  // At the end of the document, or at a line end (taken, with the line feed
  // of a CR LF pair), the line is over and the chunk's text all given.
  void EndLine() {
    char16_t unit;
    if (!Peek(&unit)) {
      lineOpen_ = false;
    } else if (unit == u'\n' || unit == u'\r') {
      Take();
      if (unit == u'\r' && Peek(&unit) && unit == u'\n') Take();
      lineOpen_ = false;
      nextChunk_ = true;
    }
  }

  bool Peek(char16_t* unit) {
    if (position_ >= units_.size() && !Refill()) return false;
    *unit = units_[position_];
    return true;
  }
  void Take() { ++position_; }

  int fd_ = -1;
  size_t textStart_ = 0;  // past the byte order mark
  Encoding encoding_ = Encoding::Utf8;
  bool started_ = false;
  std::string pending_;  // read bytes not yet decoded
  std::u16string units_;
  size_t position_ = 0;
  bool endOfFile_ = false;
  bool failed_ = false;
  uint32_t chunkId_ = 0;
  bool inChunk_ = false;    // GetChunk gave a chunk
  bool lineOpen_ = false;   // its text is not all given
  bool nextChunk_ = false;  // another line follows
};

}  // namespace

KVO_API HRESULT CreateFilterObject(const Guid* clsid, Unknown** object) {
  if (clsid == nullptr || object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(*clsid == kPlainTextFilter.classId)) return REGDB_E_CLASSNOTREG;
  *object = static_cast<PersistFile*>(new TextFilter);
  return S_OK;
}
