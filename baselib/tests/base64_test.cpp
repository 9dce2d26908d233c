/*
 * Tests the base64 routines through two helpers that check the returned length and free the result
 * with KvoMemFree. It covers RFC vectors for encoding and lenient decoding that skips stray
 * characters. It also covers round trips over all byte values and null arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/base64.h"
#include "baselib/memory.h"

namespace {

std::string encode(const std::string& data) {
  char* out = nullptr;
  int length = KvoBase64Encode(data.data(), static_cast<int>(data.size()), &out);
  EXPECT_NE(out, nullptr);
  std::string text = out != nullptr ? std::string(out) : std::string();
  // The returned length must equal the string length of the encoded text.
  EXPECT_EQ(length, static_cast<int>(text.size()));
  KvoMemFree(out);
  return text;
}

std::string decode(const std::string& text, int n) {
  unsigned char* out = nullptr;
  int length = KvoBase64Decode(text.c_str(), n, &out);
  EXPECT_NE(out, nullptr);
  // Decoded bytes may contain NULs, so the string is built from the returned length, not from
  // strlen.
  std::string bytes = out != nullptr ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(length)) : "";
  if (out != nullptr) {
    EXPECT_EQ(out[length], 0) << "the block is zero-filled behind the bytes";
  }
  KvoMemFree(out);
  return bytes;
}

TEST(Base64, EncodesRfcVectors) {
  const struct {
    const char* data;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.data), c.text) << c.data;
}

TEST(Base64, Decodes) {
  const struct {
    const char* text;
    int n;
    std::string bytes;
  } cases[] = {
      {"Zm9vYmFy", 8, "foobar"},
      {"Zm9v\r\nYm Fy", 12, "foobar"},  // line breaks and blanks are skipped
      {"Zm\xC3\xA9"
       "9v",
       6, "foo"},             // bytes above 0x7F are skipped
      {"Zm8=Zm9v", 8, "fo"},  // stops at the first "="
      {"Zg==", 4, "f"},
      {"Zm9vYg", 6, "foob"},    // two left-over characters: one byte
      {"Zm9vYmE", 7, "fooba"},  // three: two bytes
      {"Zm9vY", 5, "foo"},      // a single left-over character gives nothing
      {"Zm9vYmFy", 4, "foo"},   // reads at most n characters
      {"Zm9vYmFy", 0, ""},
      {"Zm9vYmFy", -3, ""},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text, c.n), c.bytes) << c.text << " n=" << c.n;
  // A NUL inside n ends the text.
  unsigned char* out = nullptr;
  // The literal holds 9 bytes, but decoding stops at the NUL after "Zm9v" and gives 3 bytes.
  EXPECT_EQ(KvoBase64Decode("Zm9v\0Zm9v", 9, &out), 3);
  KvoMemFree(out);
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 254, 255 and 256 leave remainders 2, 0 and 1 modulo 3, so each padding case is
  // covered.
  for (size_t cut = 254; cut <= 256; ++cut) {
    std::string data = all.substr(0, cut);
    std::string text = encode(data);
    // Four characters for each started group of three bytes: 256 bytes give (258 / 3) * 4 = 344.
    EXPECT_EQ(text.size(), (cut + 2) / 3 * 4);
    EXPECT_EQ(decode(text, static_cast<int>(text.size())), data);
  }
}

TEST(Base64, NullArguments) {
  char* text = nullptr;
  // A null input still yields an allocated empty string, which must be freed.
  EXPECT_EQ(KvoBase64Encode(nullptr, 5, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  KvoMemFree(text);
  // Without a place for the output, the encode call returns 0.
  EXPECT_EQ(KvoBase64Encode("abc", 3, nullptr), 0);
  unsigned char* bytes = nullptr;
  EXPECT_EQ(KvoBase64Decode(nullptr, 5, &bytes), 0);
  KvoMemFree(bytes);
  EXPECT_EQ(KvoBase64Decode("Zm9v", 4, nullptr), 0);
}

}  // namespace
