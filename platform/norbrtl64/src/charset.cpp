// Conversion between session character sets through UTF-16 with iconv;
// characters the target lacks and invalid input become "?".
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime.h"

namespace norbrtl {

const char* charsetName(int id) {
  switch (id) {
    case VYK_CHARSET_LATIN1:
      return "ISO-8859-1";
    case VYK_CHARSET_UTF8:
      return "UTF-8";
    case VYK_CHARSET_CP1252:
      return "WINDOWS-1252";
    default:
      return nullptr;
  }
}

namespace {

class Converter {
public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

// Runs iconv over all of in; on a byte sequence it cannot take, replacement
// is appended and skip bytes of input are dropped.
bool convertAll(iconv_t cd, const std::string& in, std::string& out, const std::string& replacement, size_t skip) {
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[4096];
  while (true) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = left > 0 ? iconv(cd, &src, &left, &dst, &room) : iconv(cd, nullptr, nullptr, &dst, &room);
    int err = errno;
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) {
      if (left == 0) {
        // Flush shift state once.
        dst = buf;
        room = sizeof buf;
        iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        return true;
      }
      continue;
    }
    if (err == E2BIG) continue;
    if (err == EILSEQ || err == EINVAL) {
      out += replacement;
      size_t n = skip < left ? skip : left;
      // A UTF-16 surrogate pair is one character.
      if (skip == 2 && left >= 4) {
        unsigned unit = static_cast<unsigned char>(src[0]) | (static_cast<unsigned char>(src[1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF) n = 4;
      }
      src += n;
      left -= n;
      if (left == 0) return true;
      continue;
    }
    return false;
  }
}

}  // namespace

}  // namespace norbrtl

using namespace norbrtl;

KVO_API int VykChsetConvert(int toSet, int fromSet, char* out, int* outLength, const char* in, int inLength) {
  if (out == nullptr || outLength == nullptr || *outLength < 0 || inLength < 0 || (in == nullptr && inLength > 0))
    return setStatus(VYK_ERR_ARGUMENT);
  const char* to = charsetName(toSet);
  const char* from = charsetName(fromSet);
  if (to == nullptr || from == nullptr) return setStatus(VYK_ERR_CHARSET);
  std::string input(in == nullptr ? "" : in, static_cast<size_t>(inLength));
  Converter decode("UTF-16LE", from);
  Converter encode(to, "UTF-16LE");
  if (!decode.ok() || !encode.ok()) return setStatus(VYK_ERR_CHARSET);
  std::string units;
  std::string result;
  // U+003F in UTF-16LE stands for an invalid input byte.
  if (!convertAll(decode.get(), input, units, std::string("?\0", 2), 1) ||
      !convertAll(encode.get(), units, result, "?", 2))
    return setStatus(VYK_ERR_CHARSET);
  if (result.size() > static_cast<size_t>(*outLength)) return setStatus(VYK_ERR_BUFFER);
  std::memcpy(out, result.data(), result.size());
  if (result.size() < static_cast<size_t>(*outLength)) out[result.size()] = '\0';
  *outLength = static_cast<int>(result.size());
  return setStatus(VYK_OK);
}
