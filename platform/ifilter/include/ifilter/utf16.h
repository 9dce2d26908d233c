// UTF-8 and UTF-16 in both directions. Malformed input never loses the text
// around it: a bad UTF-8 byte and a lone surrogate each become U+FFFD.
#ifndef IFILTER_UTF16_H
#define IFILTER_UTF16_H

#include <stddef.h>

#include <string>
#include <string_view>

#include "baselib/export.h"

namespace ifilter {

ORVOQEL_EXPORT std::u16string Utf8ToUtf16(std::string_view text);
// Appends the UTF-8 form of units to out.
ORVOQEL_EXPORT void AppendUtf8(std::u16string_view units, std::string& out);
ORVOQEL_EXPORT std::string Utf16ToUtf8(std::u16string_view units);
// A file name to UTF-16 and back, byte for byte: a byte that is not part of
// well-formed UTF-8 travels as the lone surrogate U+DC80..U+DCFF, so a name
// that is not UTF-8 still names its file.
ORVOQEL_EXPORT std::u16string PathToUtf16(std::string_view bytes);
ORVOQEL_EXPORT std::string Utf16ToPath(std::u16string_view units);
// Strict check: true when text is well-formed UTF-8.
ORVOQEL_EXPORT bool IsValidUtf8(std::string_view text);

inline bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace ifilter

#endif
