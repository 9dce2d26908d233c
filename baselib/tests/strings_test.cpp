/*
 * Checks the string helpers from baselib/strings.h with case tables. CompareCase gives every
 * comparison one shape with a count n, so the table can mix functions that take a count with
 * wrappers that ignore it. tokens runs KvoNextToken over a text, carrying the position between
 * calls, and checks that no call writes past outSize.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/strings.h"

namespace {

struct CompareCase {
  const char* name;
  int (*fn)(const char*, const char*, int);
  const char* a;
  const char* b;
  int n;
  int expected;
};

// Ignores the count so that the two-argument function fits CompareCase.
int compareNoCase(const char* a, const char* b, int) {
  return KvoCompareNoCase(a, b);
}
int strEquals(const char* a, const char* b, int) {
  return KvoStrEquals(a, b);
}
int strNoCaseEquals(const char* a, const char* b, int) {
  return KvoStrNoCaseEquals(a, b);
}

TEST(Strings, ComparisonsAndEquality) {
  // KvoCompareNoCase ranks "\xE9" below "a", the opposite order to strbuf_compareNoCase. "[" ranks
  // above "a" because letters are folded to upper case, and 'A' sorts before '['. For
  // KvoStrLenEquals, n 0 compares whole texts, while n 0 makes KvoCompareLenNoCase report equal.
  const CompareCase cases[] = {
      {"CompareNoCase abc/ABD", compareNoCase, "abc", "ABD", 0, -1},
      {"CompareNoCase ab/abc", compareNoCase, "ab", "abc", 0, -1},
      {"CompareNoCase abc/ab", compareNoCase, "abc", "ab", 0, 1},
      {"CompareNoCase equal folded", compareNoCase, "HeLLo", "hEllO", 0, 0},
      {"CompareNoCase high byte below ASCII", compareNoCase, "\xE9", "a", 0, -1},
      {"CompareNoCase folds only ASCII", compareNoCase, "\xE9", "\xC9", 0, 1},
      {"CompareNoCase null is empty", compareNoCase, nullptr, "", 0, 0},
      {"CompareNoCase null below text", compareNoCase, nullptr, "a", 0, -1},
      {"CompareNoCase folds to upper case", compareNoCase, "[", "a", 0, 1},
      {"CompareLenNoCase prefix", KvoCompareLenNoCase, "ab", "abc", 5, 0},
      {"CompareLenNoCase differs", KvoCompareLenNoCase, "abx", "ABC", 3, 1},
      {"CompareLenNoCase n 0", KvoCompareLenNoCase, "a", "b", 0, 0},
      {"CompareLen abc/abd over 2", KvoCompareLen, "abc", "abd", 2, 0},
      {"CompareLen abc/abd over 3", KvoCompareLen, "abc", "abd", 3, -1},
      {"CompareLen case matters", KvoCompareLen, "a", "A", 1, 1},
      {"CompareLen empty", KvoCompareLen, "", "abc", 3, 0},
      {"CompareLen negative n", KvoCompareLen, "a", "b", -4, 0},
      {"StrEquals null/null", strEquals, nullptr, nullptr, 0, 1},
      {"StrEquals null/empty", strEquals, nullptr, "", 0, 0},
      {"StrEquals same", strEquals, "abc", "abc", 0, 1},
      {"StrEquals case", strEquals, "abc", "ABC", 0, 0},
      {"StrEquals prefix", strEquals, "ab", "abc", 0, 0},
      {"StrNoCaseEquals", strNoCaseEquals, "abc", "ABC", 0, 1},
      {"StrNoCaseEquals null/text", strNoCaseEquals, "x", nullptr, 0, 0},
      {"StrLenEquals ab/abc n 5", KvoStrLenEquals, "ab", "abc", 5, 0},
      {"StrLenEquals abc/abd n 2", KvoStrLenEquals, "abc", "abd", 2, 1},
      {"StrLenEquals equal short n 9", KvoStrLenEquals, "ab", "ab", 9, 1},
      {"StrLenEquals n 0 whole", KvoStrLenEquals, "abc", "abd", 0, 0},
      {"StrLenEquals nulls", KvoStrLenEquals, nullptr, nullptr, 3, 1},
      {"StrLenEquals null/text", KvoStrLenEquals, nullptr, "a", 3, 0},
      {"StrLenNoCaseEquals", KvoStrLenNoCaseEquals, "ABx", "aby", 2, 1},
      {"StrLenNoCaseEquals differs", KvoStrLenNoCaseEquals, "ABx", "aby", 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.a, c.b, c.n), c.expected) << c.name;
}

// Runs KvoNextToken to the end; the last element is what the final 1 held,
// and the run stops at the first 0.
std::vector<std::string> tokens(const char* text, char sep, int outSize) {
  std::vector<std::string> result;
  // 8 spare bytes preset to 'Z' reveal any write at outSize or beyond. The guard caps the loop at
  // 32 tokens.
  std::vector<char> out(static_cast<size_t>(outSize) + 8, 'Z');
  int pos = 0;
  for (int guard = 0; guard < 32 && KvoNextToken(text, sep, out.data(), outSize, &pos) == 1; ++guard) {
    result.emplace_back(out.data());
    EXPECT_EQ(out[static_cast<size_t>(outSize)], 'Z') << "wrote past outSize";
  }
  EXPECT_STREQ(out.data(), "") << "out is cleared when nothing is left";
  return result;
}

TEST(Strings, NextToken) {
  struct Case {
    const char* text;
    char sep;
    int outSize;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,,b", ',', 16, {"a", "b"}},
      {" a , b ", ',', 16, {"a", "b"}},
      {"a, ", ',', 16, {"a", ""}},
      {"a,", ',', 16, {"a"}},
      {"", ',', 16, {}},
      {",,,", ',', 16, {""}},
      {"one;two three;\tfour\r\n", ';', 16, {"one", "two three", "four"}},
      {"abcdefgh,ij", ',', 4, {"abc", "ij"}},
      {"  long-token-cut  ", ',', 6, {"lon"}},  // cut before trimming
      {"no separator", ',', 32, {"no separator"}},
  };
  // Empty fields between separators are skipped, yet a blank field after the last separator yields
  // "", and ",,," yields one "". outSize 4 keeps 3 bytes and skips the rest of the field, so "abc"
  // is followed by "ij". In "  long-token-cut  " the 5 bytes "  lon" are kept, then trimmed to
  // "lon".
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text, c.sep, c.outSize), c.expected) << c.text;
}

TEST(Strings, NextTokenRejectsBadArguments) {
  char out[8] = "x";
  int pos = 0;
  // A null text, a null position or a zero outSize returns 0, and the null text also clears out.
  EXPECT_EQ(KvoNextToken(nullptr, ',', out, sizeof out, &pos), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(KvoNextToken("a", ',', out, sizeof out, nullptr), 0);
  EXPECT_EQ(KvoNextToken("a", ',', out, 0, &pos), 0);
  pos = 99;  // beyond the text: nothing is read
  EXPECT_EQ(KvoNextToken("abc", ',', out, sizeof out, &pos), 0);
  // A negative position is refused the same way.
  pos = -1;
  EXPECT_EQ(KvoNextToken("abc", ',', out, sizeof out, &pos), 0);
}

TEST(Strings, TrimString) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b  ", "a b"}, {"\t\n\v\f\r x \r\n", "x"}, {"   ", ""}, {"", ""},
      {"abc", "abc"},     {"\xA0x\xA0", "\xA0x\xA0"},  // 0xA0 is not white space
  };
  for (const auto& c : cases) {
    std::string buffer = c.in;
    TrimString(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.out) << '"' << c.in << '"';
  }
  // A null string is accepted.
  TrimString(nullptr);
}

}  // namespace
