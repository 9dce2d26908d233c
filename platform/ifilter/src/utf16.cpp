// UTF-8 <-> UTF-16 without the process locale.
#include "ifilter/utf16.h"

namespace ifilter {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at text[i]; advances i past it (one byte for a bad one).
char32_t DecodeOne(std::string_view text, size_t& i, bool& bad) {
  // Precondition: i < text.size(); callers loop while that holds.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  bad = false;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t c = 0, minimum = 0;
  // Lone continuation bytes 80 to BF and lead bytes C0, C1 and F5 to FF keep length 0 and are bad;
  // minimum rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800.
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2, c = b0 & 0x1F, minimum = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, c = b0 & 0x0F, minimum = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, c = b0 & 0x07, minimum = 0x10000;
  // Only one byte is consumed for a sequence cut short by the end, so the following bytes are
  // decoded again on their own: trailing E2 82 gives two bad characters.
  if (length == 0 || i + length > text.size()) {
    bad = true;
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      bad = true;
      ++i;
      return kReplacement;
    }
    c = c << 6 | (b & 0x3F);
  }
  // E.g. ED A0 80 decodes to D800, a surrogate, and C0 80 never gets this far; both are refused.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    bad = true;
    ++i;
    return kReplacement;
  }
  i += length;
  return c;
}

}  // namespace

// Bad input becomes U+FFFD per byte consumed; no input byte yields more than one unit, since a
// four-byte character gives exactly two.
std::u16string Utf8ToUtf16(std::string_view text) {
  // Never more units than bytes; written through a pointer, then cut.
  std::u16string units(text.size(), u'\0');
  char16_t* out = units.data();
  size_t i = 0;
  bool bad = false;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      *out++ = b;
      ++i;
      continue;
    }
    char32_t c = DecodeOne(text, i, bad);
    if (c < 0x10000) {
      *out++ = static_cast<char16_t>(c);
    } else {
      // E.g. U+1F600: 0x1F600 - 0x10000 = 0xF600, giving high D800|0x3D = D83D and low DC00|0x200
      // = DE00.
      c -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 | (c >> 10));
      *out++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  units.resize(static_cast<size_t>(out - units.data()));
  return units;
}

// Appends to out and leaves its earlier contents alone; put's two-byte branch is only reached for
// 0x80 and up, since ASCII is written directly.
void AppendUtf8(std::u16string_view units, std::string& out) {
  // At most three bytes per unit (a pair gives four for two).
  const size_t start = out.size();
  out.resize(start + units.size() * 3);
  char* o = out.data() + start;
  const auto put = [&o](char32_t c) {
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
    } else if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // The reverse of the split: D83D, DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the
      // low unit is skipped by the extra ++i.
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      // A surrogate without its partner becomes U+FFFD, written as EF BF BD.
      put(kReplacement);
    } else {
      put(u);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  AppendUtf8(units, out);
  return out;
}

// Unlike Utf8ToUtf16, a bad byte is kept as DC00|byte; bad bytes are always 0x80 or above, so
// escapes fall in DC80 to DCFF, e.g. FF becomes DCFF.
std::u16string PathToUtf16(std::string_view bytes) {
  std::u16string units;
  size_t i = 0;
  bool bad = false;
  while (i < bytes.size()) {
    const size_t start = i;
    char32_t c = DecodeOne(bytes, i, bad);
    if (bad) {
      units += static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(bytes[start]));
    } else if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      units += static_cast<char16_t>(0xD800 | (c >> 10));
      units += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  return units;
}

// Units DC80 to DCFF not preceded by a high surrogate are escaped bytes and are written back as
// that byte; the runs between them go through AppendUtf8 unchanged.
std::string Utf16ToPath(std::u16string_view units) {
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    const bool paired = i > 0 && IsHighSurrogate(units[i - 1]);
    if (u >= 0xDC80 && u <= 0xDCFF && !paired) {
      AppendUtf8(units.substr(from, i - from), out);
      out += static_cast<char>(u & 0xFF);
      from = i + 1;
    }
  }
  AppendUtf8(units.substr(from), out);
  return out;
}

// Stops at the first bad sequence; an empty text is valid.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  bool bad = false;
  while (i < text.size()) {
    DecodeOne(text, i, bad);
    if (bad) return false;
  }
  return true;
}

}  // namespace ifilter
