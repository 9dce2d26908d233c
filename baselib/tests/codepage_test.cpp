/*
 * Tests conversions among UCS-2, UTF-8 and the ANSI and OEM code pages. The code pages come from
 * the ORVOQEL_ACP and ORVOQEL_OEMCP variables, set per test with ScopedEnv. Each helper hands its
 * result block to take, which checks the zero after the counted bytes and frees the block. Cases
 * cover the UTF-8 default, single-byte code pages with '?' for unmappable input, counts that
 * include the NUL, failed conversions and long input.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/codepage.h"
#include "baselib/memory.h"
#include "test_support.h"

namespace {

using testsupport::ScopedEnv;

// Takes a result block apart: the counted bytes, checking the zero behind.
std::string take(char* block, int count) {
  EXPECT_NE(block, nullptr);
  if (block == nullptr) return "";
  std::string bytes(block, static_cast<size_t>(count));
  // The block must hold a zero one past the counted bytes, even when the count already includes a
  // NUL.
  EXPECT_EQ(block[count], '\0');
  KvoMemFree(block);
  return bytes;
}

std::string ucs2ToUtf8(const std::u16string& units) {
  char* out = nullptr;
  int count = Ucs2ToUtf8(units.data(), static_cast<int>(units.size()), &out);
  return take(out, count);
}

std::string utf8ToAcp(const std::string& text, int oem = 0) {
  char* out = nullptr;
  int count = Utf8ToAcp(text.data(), static_cast<int>(text.size()), oem, &out);
  return take(out, count);
}

std::string acpToUtf8(const std::string& text, int oem = 0) {
  char* out = nullptr;
  int count = AcpToUtf8(text.data(), static_cast<int>(text.size()), oem, &out);
  return take(out, count);
}

std::string wideToAcp(const std::u16string& units) {
  char* out = nullptr;
  int count = WideToAcp(units.data(), static_cast<int>(units.size()), &out);
  return take(out, count);
}

TEST(CodePage, Ucs2ToUtf8) {
  const struct {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"A\u007F", "A\x7F"},
      {u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
      {u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF"},
      // Each surrogate unit is encoded on its own.
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
  };
  // Counts are passed explicitly, so the single NUL unit of the last case is converted instead of
  // ending the text.
  for (const auto& c : cases) EXPECT_EQ(ucs2ToUtf8(c.units), c.bytes);
}

TEST(CodePage, DefaultCodePageIsUtf8) {
  // std::nullopt unsets the variable for the scope, which leaves both code pages at their default,
  // UTF-8.
  ScopedEnv acp("ORVOQEL_ACP", std::nullopt);
  ScopedEnv oem("ORVOQEL_OEMCP", std::nullopt);
  EXPECT_EQ(utf8ToAcp("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
  // oem set to 1 selects the OEM code page, which is also UTF-8 here.
  EXPECT_EQ(acpToUtf8("\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
  // A malformed byte becomes "?" and the conversion goes on.
  EXPECT_EQ(utf8ToAcp("a\xFF"
                      "b\xC3"),
            "a?b?");
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(wideToAcp(u"x\xD800y"), "x?y");
  // A valid surrogate pair is joined into one four-byte sequence, unlike Ucs2ToUtf8 above, which
  // encodes each unit separately.
  EXPECT_EQ(wideToAcp(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(CodePage, SingleByteCodePages) {
  const struct {
    const char* acp;
    std::string utf8;
    std::string acpBytes;
  } cases[] = {
      {"WINDOWS-1252", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
      {"WINDOWS-1252", "\xD0\xB6x", "?x"},  // Cyrillic zhe is not in 1252
      {"WINDOWS-1252",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // a surrogate pair gives one "?"
      {"WINDOWS-1252",
       "a\xE2\x82"
       "b",
       "a??b"},  // a cut sequence: "?" per byte
      {"ISO-8859-1", "\xC3\xA9\xE2\x82\xAC", "\xE9?"},
  };
  for (const auto& c : cases) {
    // A fresh ScopedEnv per case sets ORVOQEL_ACP for that conversion only.
    ScopedEnv acp("ORVOQEL_ACP", c.acp);
    EXPECT_EQ(utf8ToAcp(c.utf8), c.acpBytes) << c.acp << " " << c.utf8;
  }
  ScopedEnv acp("ORVOQEL_ACP", "WINDOWS-1252");
  EXPECT_EQ(acpToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(acpToUtf8("\x81"), "?");  // undefined in 1252
  // The Cyrillic character and the lone surrogate 0xDC00 each become one '?'.
  EXPECT_EQ(wideToAcp(u"\u00E9\u0436\xDC00."), "\xE9??.");
}

TEST(CodePage, OemCodePageIsSeparate) {
  ScopedEnv acp("ORVOQEL_ACP", "WINDOWS-1252");
  ScopedEnv oem("ORVOQEL_OEMCP", "CP850");
  // The same é gives 0x82 through the OEM code page (oem 1) and 0xE9 through the ANSI one (oem 0).
  EXPECT_EQ(utf8ToAcp("\xC3\xA9", 1), "\x82");
  EXPECT_EQ(utf8ToAcp("\xC3\xA9", 0), "\xE9");
  EXPECT_EQ(acpToUtf8("\x82", 1), "\xC3\xA9");
}

TEST(CodePage, MinusOneCountsTheNul) {
  ScopedEnv acp("ORVOQEL_ACP", "WINDOWS-1252");
  char* out = nullptr;
  // With -1 the conversion runs through the terminating NUL and counts it: é, 'x' and the NUL give
  // 3 bytes.
  EXPECT_EQ(Utf8ToAcp("\xC3\xA9x", -1, 0, &out), 3);
  EXPECT_EQ(take(out, 3), std::string("\xE9x\0", 3));
  EXPECT_EQ(AcpToUtf8("\xE9", -1, 0, &out), 3);
  EXPECT_EQ(take(out, 3), std::string("\xC3\xA9\0", 3));
  EXPECT_EQ(WideToAcp(u"ab", -1, &out), 3);
  EXPECT_EQ(take(out, 3), std::string("ab\0", 3));
  // Without an out-parameter the count is still given.
  EXPECT_EQ(Utf8ToAcp("abc", -1, 0, nullptr), 4);
}

TEST(CodePage, FailedConversionGivesEmptyBlock) {
  char* out = nullptr;
  {
    ScopedEnv acp("ORVOQEL_ACP", "NO-SUCH-CODEPAGE");
    // An unknown code page fails the conversion, yet an empty zero-terminated block is still
    // returned and must be freed.
    EXPECT_EQ(Utf8ToAcp("abc", 3, 0, &out), 0);
    EXPECT_EQ(take(out, 0), "");
    EXPECT_EQ(WideToAcp(u"abc", 3, &out), 0);
    EXPECT_EQ(take(out, 0), "");
  }
  EXPECT_EQ(Utf8ToAcp("abc", 0, 0, &out), 0);
  EXPECT_EQ(take(out, 0), "");
  // A null input with count -1 gives the same empty block.
  EXPECT_EQ(AcpToUtf8(nullptr, -1, 0, &out), 0);
  EXPECT_EQ(take(out, 0), "");
}

TEST(CodePage, LongTextGrowsTheOutput) {
  ScopedEnv acp("ORVOQEL_ACP", "WINDOWS-1252");
  // 50000 bytes of 0xE9 become 100000 UTF-8 bytes, two per character, and converting back must
  // restore the original.
  std::string latin(50000, '\xE9');
  std::string utf8 = acpToUtf8(latin);
  ASSERT_EQ(utf8.size(), 100000u);
  EXPECT_EQ(utf8.substr(0, 4), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(utf8ToAcp(utf8), latin);
}

}  // namespace
