// libifilter_text.so: plain text, one text chunk per paragraph (line).
// UTF-8 or UTF-16 after a byte order mark, else UTF-8 when the bytes are
// well-formed UTF-8, else Windows-1252. Content that is not text (a program,
// compressed or random bytes that merely carry a text name) is refused.
#include <string>

#include "baselib/export.h"
#include "baselib_internal/ascii.h"
#include "filter_file.h"
#include "ifilter/prepared_filter.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"
#include "ifilter/utf16.h"

namespace {

using namespace ifilter;

// 0x80..0x9F of Windows-1252; the five unassigned bytes keep their C1 code.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string FromWindows1252(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    units += b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return units;
}

std::u16string FromUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  // An odd last byte cannot be a unit; it is kept visible, not dropped.
  if (bytes.size() % 2 != 0) units += u'\uFFFD';
  return units;
}

// UTF-16 units as text: paired surrogates, no NUL.
bool UnitsAreText(const std::u16string& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == 0) return false;
    if (IsHighSurrogate(units[i])) {
      if (i + 1 >= units.size() || !IsLowSurrogate(units[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(units[i])) {
      return false;
    }
  }
  return true;
}

// The document's text by the text server's rule: UTF-16 after its byte order
// mark in whole units, or UTF-8, without NUL characters; else no control
// characters but tab, line feed, form feed and carriage return, which leaves
// the bytes above 127 to Windows-1252. False when the content is not text.
bool DecodeText(std::string_view bytes, std::u16string* text) {
  for (bool bigEndian : {false, true}) {
    if (bytes.starts_with(bigEndian ? "\xFE\xFF" : "\xFF\xFE")) {
      const std::string_view units = bytes.substr(2);
      if (units.size() % 2 != 0) return false;
      *text = FromUtf16(units, bigEndian);
      return UnitsAreText(*text);
    }
  }
  const bool utf8 = IsValidUtf8(bytes);
  if (!utf8 || bytes.find('\0') != std::string_view::npos) {
    for (char c : bytes)
      if (baselib::isControlInText(static_cast<unsigned char>(c))) return false;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) *text = Utf8ToUtf16(bytes.substr(3));
  else *text = utf8 ? Utf8ToUtf16(bytes) : FromWindows1252(bytes);
  return true;
}

class TextFilter final : public PreparedFilter {
protected:
  HRESULT Prepare(const std::string& path) override {
    std::string bytes;
    if (HRESULT hr = ReadWholeFile(path, &bytes); !Succeeded(hr)) return hr;
    std::u16string text;
    if (!DecodeText(bytes, &text)) {
      SetErrorDescription("The content of the document is not text.");
      return FILTER_E_UNKNOWNFORMAT;
    }
    // Each line is a paragraph; the break before every one after the first
    // stands for its line end, so a final line end gives a last empty chunk.
    size_t start = 0;
    uint32_t breakType = CHUNK_NO_BREAK;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != u'\n' && text[i] != u'\r') continue;
      AddText(breakType, text.substr(start, i - start));
      breakType = CHUNK_EOP;
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
    return S_OK;
  }
};

}  // namespace

KVO_API HRESULT CreateFilterObject(const Guid* clsid, Unknown** object) {
  if (clsid == nullptr || object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(*clsid == kPlainTextFilter.classId)) return REGDB_E_CLASSNOTREG;
  *object = static_cast<PersistFile*>(new TextFilter);
  return S_OK;
}
