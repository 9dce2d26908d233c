#include "baselib/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baselib/memory.h"
#include "baselib_internal/ascii.h"

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char kUtf16[] = "UTF-16LE";
#else
const char kUtf16[] = "UTF-16BE";
#endif

// The ANSI and OEM code pages are settings, UTF-8 unless configured.
std::string codePage(bool oem) {
  const char* name = getenv(oem ? "ORVOQEL_OEMCP" : "ORVOQEL_ACP");
  return (name != nullptr && *name != '\0') ? name : "UTF-8";
}

class Converter {
public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Runs iconv over the whole input. iconv stops at a byte sequence it cannot
// take or a character the target lacks; badLength names how many input bytes
// that trouble spot covers, and a "?" of the target stands for it.
template <typename BadLength>
bool convertAll(iconv_t cd, const char* in, size_t inLength, std::string& output, const std::string& question,
                BadLength badLength) {
  std::string buffer(inLength * 2 + 16, '\0');
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLength;
  size_t used = 0;
  while (srcLeft > 0) {
    char* dst = buffer.data() + used;
    size_t dstLeft = buffer.size() - used;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = buffer.size() - dstLeft;
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) return false;
    size_t skip = badLength(src, srcLeft);
    if (skip == 0 || skip > srcLeft) skip = srcLeft;
    if (buffer.size() - used < question.size()) buffer.resize(buffer.size() * 2 + question.size());
    memcpy(buffer.data() + used, question.data(), question.size());
    used += question.size();
    src += skip;
    srcLeft -= skip;
  }
  // A stateful target may still owe its closing shift sequence.
  for (;;) {
    char* dst = buffer.data() + used;
    size_t dstLeft = buffer.size() - used;
    size_t rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    used = buffer.size() - dstLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) return false;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(used);
  output.swap(buffer);
  return true;
}

// Bytes of a code page to UTF-16 units; a malformed byte becomes "?".
bool toUtf16(const std::string& from, const char* text, size_t length, std::u16string& units) {
  Converter cv(kUtf16, from.c_str());
  if (!cv.ok()) return false;
  std::string bytes;
  const char16_t q = u'?';
  std::string question(reinterpret_cast<const char*>(&q), sizeof q);
  if (!convertAll(cv.get(), text, length, bytes, question, [](const char*, size_t) { return size_t{1}; })) return false;
  units.assign(bytes.size() / sizeof(char16_t), u'\0');
  memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
  return true;
}

// UTF-16 units to a code page; a character the target lacks, and a lone
// surrogate, become "?" (a surrogate pair yields one "?").
bool fromUtf16(const std::string& to, const char16_t* units, size_t count, std::string& bytes) {
  Converter cv(to.c_str(), kUtf16);
  if (!cv.ok()) return false;
  auto badLength = [](const char* at, size_t left) {
    if (left < 2 * sizeof(char16_t)) return sizeof(char16_t);
    char16_t unit[2];
    memcpy(unit, at, sizeof unit);
    return isHighSurrogate(unit[0]) && isLowSurrogate(unit[1]) ? 2 * sizeof(char16_t) : sizeof(char16_t);
  };
  return convertAll(cv.get(), reinterpret_cast<const char*>(units), count * sizeof(char16_t), bytes, "?", badLength);
}

// Hands a result out as a new block with a zero byte behind it.
int handOut(const std::string& bytes, char** out) {
  if (out == nullptr) return static_cast<int>(bytes.size());
  *out = static_cast<char*>(KvoMemAlloc(bytes.size() + 1));
  if (*out == nullptr) return 0;
  memcpy(*out, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

// A failed conversion hands out an empty block and counts 0.
int handOutEmpty(char** out) {
  return handOut(std::string(), out);
}

// Length of the input: -1 (any negative) means the text with its NUL.
size_t byteLength(const char* text, int n) {
  if (text == nullptr) return 0;
  return n < 0 ? strlen(text) + 1 : static_cast<size_t>(n);
}

size_t unitLength(const char16_t* text, int n) {
  if (text == nullptr) return 0;
  if (n >= 0) return static_cast<size_t>(n);
  size_t count = 0;
  while (text[count] != u'\0') ++count;
  return count + 1;
}

// The int results limit a result to INT_MAX bytes.
bool fitsResult(const std::string& bytes) {
  return bytes.size() <= static_cast<size_t>(__INT_MAX__);
}

bool isUtf8Name(const std::string& name) {
  return baselib::equalsNoCase(name, "UTF-8") || baselib::equalsNoCase(name, "UTF8");
}

bool isAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

int convertBytes(const std::string& from, const std::string& to, const char* text, int n, char** out) {
  size_t length = byteLength(text, n);
  if (length == 0) return handOutEmpty(out);
  // ASCII reads the same in UTF-8 on both sides (the default code pages):
  // file paths, converted once per scanned file, need no converter.
  if (isUtf8Name(from) && isUtf8Name(to) && isAscii(text, length)) {
    std::string bytes(text, length);
    return fitsResult(bytes) ? handOut(bytes, out) : handOutEmpty(out);
  }
  std::u16string units;
  std::string bytes;
  if (!toUtf16(from, text, length, units) || !fromUtf16(to, units.data(), units.size(), bytes) || !fitsResult(bytes))
    return handOutEmpty(out);
  return handOut(bytes, out);
}

}  // namespace

int Ucs2ToUtf8(const char16_t* units, int count, char** out) {
  std::string bytes;
  if (units != nullptr && count > 0) {
    bytes.reserve(static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
      const unsigned u = units[i];
      if (u < 0x80) {
        bytes += static_cast<char>(u);
      } else if (u < 0x800) {
        bytes += static_cast<char>(0xC0 | (u >> 6));
        bytes += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        // Surrogates too: each unit on its own, as three bytes.
        bytes += static_cast<char>(0xE0 | (u >> 12));
        bytes += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
  }
  if (!fitsResult(bytes)) return handOutEmpty(out);
  return handOut(bytes, out);
}

int Utf8ToAcp(const char* text, int n, int oem, char** out) {
  return convertBytes("UTF-8", codePage(oem != 0), text, n, out);
}

int AcpToUtf8(const char* text, int n, int oem, char** out) {
  return convertBytes(codePage(oem != 0), "UTF-8", text, n, out);
}

int WideToAcp(const char16_t* wtext, int n, char** out) {
  size_t count = unitLength(wtext, n);
  std::string bytes;
  if (count == 0 || !fromUtf16(codePage(false), wtext, count, bytes) || !fitsResult(bytes)) return handOutEmpty(out);
  return handOut(bytes, out);
}
