/*
 * Table-driven tests for the integer and real conversion routines: the digit check, text to
 * integer with a default, unsigned value to digits without a NUL, text to double with a narrow
 * syntax, and double to its shortest text. Rejected input shows up as the default passed in (7 or
 * 99), so each table line states the result directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "baselib/numbers.h"

namespace {

TEST(Numbers, IsDigit) {
  const struct {
    int ch, base, result, value;
  } cases[] = {
      {'7', 8, 1, 7},   {'9', 8, 1, 9},  {'9', 10, 1, 9}, {'a', 10, 0, 0}, {'f', 16, 1, 15},
      {'A', 16, 1, 10}, {'g', 16, 0, 0}, {'5', 2, 0, 0},  {'0', 16, 1, 0}, {' ', 10, 0, 0},
  };
  for (const auto& c : cases) {
    // The sentinel 42 shows that value is written even on rejection, where it becomes 0.
    int value = 42;
    // '9' counts as a digit in base 8 and "19" parses as 1*8 + 9 = 17, while '5' is not a digit in
    // base 2.
    EXPECT_EQ(intconv_isdigit(c.ch, c.base, &value), c.result) << char(c.ch) << " base " << c.base;
    EXPECT_EQ(value, c.value) << char(c.ch) << " base " << c.base;
  }
  // A null value pointer is allowed.
  EXPECT_EQ(intconv_isdigit('3', 10, nullptr), 1);
}

TEST(Numbers, TextToInteger) {
  enum Kind { S32, U32, S64, U64 };
  // In the cases, the 32-bit signed form accepts leading white space and a '-' followed by spaces
  // but not '+'. The 64-bit signed form accepts both signs, and a lone sign gives the default. The
  // unsigned forms reject any leading blank or sign. "4294967297" is 2^32 + 1 and comes back as 1.
  const struct {
    Kind kind;
    const char* text;
    int base;
    int64_t expected;  // the default is 7
  } cases[] = {
      {S32, "  -  12", 10, -12},
      {S32, "+5", 10, 7},
      {S32, "19", 8, 17},
      {S32, "\t42xyz", 10, 42},
      {S32, "", 10, 7},
      {S32, nullptr, 10, 7},
      {S32, "12", 2, 7},
      {S32, "x1", 10, 7},
      {S32, "ff", 16, 255},
      {S32, "4294967297", 10, 1},  // wraps without a check
      {S64, "+5", 10, 5},
      {S64, " - 9000000000", 10, -9000000000LL},
      {S64, "+ 5", 10, 5},
      {S64, "-", 10, 7},
      {U32, " 5", 10, 7},
      {U32, "-5", 10, 7},
      {U32, "4294967295", 10, 4294967295LL},
      {U64, "1F", 16, 31},
      {U64, "777", 8, 511},
      {U64, "\t1", 10, 7},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    switch (c.kind) {
      case S32:
        got = intconv_atoi32s(c.text, c.base, 7);
        break;
      case U32:
        got = intconv_atoi32u(c.text, c.base, 7);
        break;
      case S64:
        got = intconv_atoi64s(c.text, c.base, 7);
        break;
      case U64:
        got = static_cast<int64_t>(intconv_atoi64u(c.text, c.base, 7));
        break;
    }
    EXPECT_EQ(got, c.expected) << "kind " << c.kind << " \"" << (c.text ? c.text : "(null)") << "\" base " << c.base;
  }
  // The largest 64-bit unsigned value parses exactly.
  EXPECT_EQ(intconv_atoi64u("18446744073709551615", 10, 7), std::numeric_limits<uint64_t>::max());
}

TEST(Numbers, UnsignedToText) {
  const struct {
    uint64_t value;
    int base;
    const char* digits;
  } cases[] = {
      {0, 10, "0"},
      {255, 16, "FF"},
      {8, 8, "10"},
      {1234567890123ULL, 10, "1234567890123"},
      {std::numeric_limits<uint64_t>::max(), 8, "1777777777777777777777"},
      {std::numeric_limits<uint64_t>::max(), 10, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    char out[INTCONV_MAX_DIGITS + 1];
    // The '#' fill shows that no terminator is written after the digits.
    memset(out, '#', sizeof out);
    int count = intconv_i64utoa(c.value, c.base, out);
    EXPECT_EQ(std::string(out, count > 0 ? count : 0), c.digits);
    // The longest case, the largest value in octal, has 22 digits.
    EXPECT_LE(count, INTCONV_MAX_DIGITS - 1);
    EXPECT_EQ(out[count], '#') << "no NUL follows the digits";
  }
  char out[INTCONV_MAX_DIGITS] = "zz";
  // Base 2 is refused: -1 comes back and out[0] is set to NUL.
  EXPECT_EQ(intconv_i64utoa(5, 2, out), -1);
  EXPECT_EQ(out[0], '\0');
}

TEST(Numbers, TextToReal) {
  // In the cases, '-' may be followed by spaces or a tab, and a leading '+' or '.' gives the
  // default. An exponent is not read, so "1e5" gives 1, and parsing stops at the first character
  // that does not fit.
  const struct {
    const char* text;
    double expected;  // the default is 99
  } cases[] = {
      {"  -1.50", -1.5}, {"+1", 99},  {".5", 99}, {"3", 3},      {"2.25xyz", 2.25}, {"- \t4.5", -4.5},
      {"1e5", 1},        {"abc", 99}, {"", 99},   {nullptr, 99}, {"\n7.", 7},       {"0.1", 0.1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(realconv_atof(c.text, 99), c.expected) << (c.text ? c.text : "(null)");

  // A lone '-' gives negative zero rather than the default.
  double minusZero = realconv_atof("-", 99);
  EXPECT_EQ(minusZero, 0.0);
  EXPECT_TRUE(std::signbit(minusZero));
  // Many fraction digits must not turn the value into NaN.
  EXPECT_DOUBLE_EQ(realconv_atof(("0." + std::string(400, '5')).c_str(), 99), 5.0 / 9.0);
  EXPECT_DOUBLE_EQ(realconv_atof(("1." + std::string(400, '0')).c_str(), 99), 1.0);
  // 400 nines overflow to infinity rather than giving the default.
  EXPECT_TRUE(std::isinf(realconv_atof(std::string(400, '9').c_str(), 99)));
}

TEST(Numbers, RealToText) {
  const struct {
    double value;
    // In the cases, whole values get ".0", 1e-17 prints as "0.0", and 2^63 and above switch to
    // exponent form, with a whole mantissa also getting ".0".
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {1.05, "1.05"},
      {3, "3.0"},
      {-0.25, "-0.25"},
      {0, "0.0"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1e-17, "0.0"},
      {-9223372036854774784.0, "-9223372036854774784.0"},  // largest below 2^63
      {9223372036854775808.0, "9.223372036854776e+18"},    // 2^63
      {-1e300, "-1.0e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    char out[40];
    int length = realconv_ftoa(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.value;
    EXPECT_EQ(length, static_cast<int>(strlen(c.text))) << c.value;
  }
}

TEST(Numbers, RealToTextCutsToTheBuffer) {
  char small[5];
  memset(small, '#', sizeof small);
  // Size 4 holds three characters and the NUL, so "-12.75" is cut to "-12", 3 comes back, and byte
  // 4 is untouched.
  EXPECT_EQ(realconv_ftoa(-12.75, small, 4), 3);
  EXPECT_STREQ(small, "-12");
  EXPECT_EQ(small[4], '#');
  EXPECT_EQ(realconv_ftoa(1.0, small, 0), 0);
  // Size 0 writes nothing, so the '-' from the previous call remains.
  EXPECT_EQ(small[0], '-');
  // A null buffer gives 0.
  EXPECT_EQ(realconv_ftoa(1.0, nullptr, 40), 0);
}

}  // namespace
