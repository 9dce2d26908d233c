/*
 * Converts between text and integers in bases 8, 10 and 16, and between text and doubles. The four
 * intconv_atoi routines share parseUnsigned and differ only in whether they skip leading blanks
 * and which signs they accept. On text without a leading digit they return the caller's default,
 * and the signed ones reinterpret the wrapped unsigned value. realconv_atof collects digits itself
 * and converts them with from_chars through decimalValue. realconv_ftoa builds its text in a local
 * buffer and putText cuts it to the caller's size.
 */
#include "baselib/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "baselib_internal/ascii.h"

namespace {

bool validBase(int base) {
  return base == 8 || base == 10 || base == 16;
}

bool isBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

const char* skipBlanks(const char* p) {
  while (isBlankOrTab(*p)) ++p;
  return p;
}

enum class Sign { None, MinusOnly, MinusOrPlus };

// Shared body of the text-to-integer routines. The value wraps on overflow
// (unsigned arithmetic), a minus sign negates it at the end.
template <typename U>
bool parseUnsigned(const char* text, int base, bool skipLeading, Sign sign, U& result) {
  if (text == nullptr || *text == '\0' || !validBase(base)) return false;
  const char* p = text;
  if (skipLeading) p = skipBlanks(p);
  bool negative = false;
  // Blanks are skipped again after the sign, so "- 12" is accepted. For "-12" into uint32_t the
  // value 12 becomes 4294967284, and the int32_t cast gives -12.
  if ((*p == '-' && sign != Sign::None) || (*p == '+' && sign == Sign::MinusOrPlus)) {
    negative = *p == '-';
    p = skipBlanks(p + 1);
  }
  int digit = 0;
  if (!intconv_isdigit(static_cast<unsigned char>(*p), base, &digit)) return false;
  U value = 0;
  // Parsing stops at the first non-digit and ignores the rest, so "12ab" gives 12 in base 10 but
  // 0x12AB in base 16. Overflow wraps: "4294967296" read into 32 bits gives 0.
  while (intconv_isdigit(static_cast<unsigned char>(*p), base, &digit)) {
    value = static_cast<U>(value * static_cast<U>(base) + static_cast<U>(digit));
    ++p;
  }
  result = negative ? static_cast<U>(U{0} - value) : value;
  return true;
}

// Digit run and optional "." with its fraction, read exactly; no exponent.
double decimalValue(const std::string& intDigits, const std::string& fracDigits) {
  // Empty parts become "0", so ("12", "") reads as "12.0" and an input with no digits at all reads
  // as "0.0".
  std::string number =
      (intDigits.empty() ? std::string("0") : intDigits) + "." + (fracDigits.empty() ? std::string("0") : fracDigits);
  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
  (void)end;
  // An integer part made only of zeros means a value below 1, so an out-of-range result can only
  // be underflow and gives 0.0; otherwise it is overflow and gives HUGE_VAL.
  if (ec == std::errc::result_out_of_range)
    return intDigits.find_first_not_of('0') != std::string::npos ? HUGE_VAL : 0.0;
  return value;
}

// Copies text into out, cut to size - 1 bytes; returns the bytes written.
int putText(const char* text, size_t length, char* out, int size) {
  if (out == nullptr || size <= 0) return 0;
  // With size 3, "3.0" is cut to "3." and 2 is returned.
  size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

// Magnitudes beyond the signed 64-bit range: the shortest exact
// scientific form ("1.8446744073709552e+19"), which still fits 40 bytes.
size_t formatLarge(double value, char* buf, size_t cap) {
  auto res = std::to_chars(buf, buf + cap, value, std::chars_format::scientific);
  std::string text(buf, res.ptr);
  size_t e = text.find('e');
  // When the shortest form has no point, ".0" goes before the exponent, so "1e+19" becomes
  // "1.0e+19".
  if (e != std::string::npos && text.find('.') == std::string::npos) text.insert(e, ".0");
  memcpy(buf, text.data(), text.size());
  return text.size();
}

}  // namespace

// Accepts both upper- and lowercase hex letters. For any base other than 8, 10 or 16 nothing is a
// digit; *valueOut is zeroed first, so it holds 0 on every rejection.
int intconv_isdigit(int ch, int base, int* valueOut) {
  if (valueOut != nullptr) *valueOut = 0;
  int value = -1;
  if (base == 8 || base == 10 || base == 16) {
    if (ch >= '0' && ch <= '9') value = ch - '0';
    else if (base == 16 && ch >= 'A' && ch <= 'F') value = ch - 'A' + 10;
    else if (base == 16 && ch >= 'a' && ch <= 'f') value = ch - 'a' + 10;
  }
  if (value < 0) return 0;
  if (valueOut != nullptr) *valueOut = value;
  return 1;
}

int32_t intconv_atoi32s(const char* text, int base, int32_t def) {
  uint32_t value = 0;
  if (!parseUnsigned(text, base, true, Sign::MinusOnly, value)) return def;
  return static_cast<int32_t>(value);
}

uint32_t intconv_atoi32u(const char* text, int base, uint32_t def) {
  // Neither blanks nor signs are accepted here, so " 5" and "-5" both return def.
  uint32_t value = 0;
  return parseUnsigned(text, base, false, Sign::None, value) ? value : def;
}

int64_t intconv_atoi64s(const char* text, int base, int64_t def) {
  uint64_t value = 0;
  if (!parseUnsigned(text, base, true, Sign::MinusOrPlus, value)) return def;
  return static_cast<int64_t>(value);
}

uint64_t intconv_atoi64u(const char* text, int base, uint64_t def) {
  uint64_t value = 0;
  return parseUnsigned(text, base, false, Sign::None, value) ? value : def;
}

// Digits come out lowest first and are copied back reversed, using uppercase letters, e.g. 255 in
// base 16 gives "FF" and returns 2. Only the digits are written, with no terminator, so callers
// rely on the count.
int intconv_i64utoa(uint64_t value, int base, char* out) {
  if (out == nullptr) return -1;
  if (!validBase(base)) {
    out[0] = '\0';
    return -1;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  char reversed[INTCONV_MAX_DIGITS];
  int count = 0;
  do {
    reversed[count++] = kDigits[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

double realconv_atof(const char* text, double def) {
  if (text == nullptr) return def;
  const char* p = text;
  while (baselib::isWhiteSpace(static_cast<unsigned char>(*p))) ++p;
  // Text must begin with '-' or a digit, so "+5" and ".5" return def while "-.5" gives -0.5; any
  // exponent is ignored, so "1e3" gives 1.
  if (*p != '-' && !(*p >= '0' && *p <= '9')) return def;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
    while (baselib::isWhiteSpace(static_cast<unsigned char>(*p))) ++p;
  }
  std::string intDigits, fracDigits;
  while (*p >= '0' && *p <= '9') intDigits += *p++;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') fracDigits += *p++;
  }
  double value = decimalValue(intDigits, fracDigits);
  return negative ? -value : value;
}

int realconv_ftoa(double value, char* out, int size) {
  char buf[64];
  size_t length = 0;
  if (std::isnan(value)) {
    length = 3;
    memcpy(buf, "nan", 3);
  } else if (std::isinf(value)) {
    const char* text = value < 0 ? "-inf" : "inf";
    length = strlen(text);
    memcpy(buf, text, length);
  } else if (std::fabs(value) >= 9223372036854775808.0) {
    length = formatLarge(value, buf, sizeof buf);
  } else {
    double magnitude = std::fabs(value);
    double whole = std::floor(magnitude);
    // The fraction is scaled to 16 digits, truncated and clamped; it is then padded with leading
    // zeros to 16 digits and stripped of trailing zeros. Example: 2.5 becomes "2.5000000000000000"
    // and then "2.5"; 3.0 becomes "3." and then "3.0".
    uint64_t fraction = static_cast<uint64_t>((magnitude - whole) * 1e16);
    if (fraction > 9999999999999999ULL) fraction = 9999999999999999ULL;
    if (value < 0) buf[length++] = '-';
    length += static_cast<size_t>(intconv_i64utoa(static_cast<uint64_t>(whole), 10, buf + length));
    buf[length++] = '.';
    char digits[INTCONV_MAX_DIGITS];
    int count = intconv_i64utoa(fraction, 10, digits);
    for (int i = count; i < 16; ++i) buf[length++] = '0';
    memcpy(buf + length, digits, static_cast<size_t>(count));
    length += static_cast<size_t>(count);
    while (buf[length - 1] == '0') --length;
    if (buf[length - 1] == '.') buf[length++] = '0';
  }
  return putText(buf, length, out, size);
}
