// Tiger-192 against its published vectors and against libgcrypt's Tiger as an
// independent implementation; the record names made from it.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "record_name.h"
#include "tiger.h"

namespace {

// The digest in the usual byte order (each word's bytes, least significant first).
std::string Hex(const itemstore::TigerDigest& digest) {
  // Each of the three words gives 16 hex digits, 48 characters in all.
  std::string out;
  char byte[3];
  for (uint64_t word : digest.word) {
    for (int i = 0; i < 8; ++i) {
      // byte holds two uppercase digits and the terminator. The shift by 8*i picks byte i,
      // counting from the least significant end.
      snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>((word >> (8 * i)) & 0xFF));
      out += byte;
    }
  }
  return out;
}

std::string Tiger(const std::string& text) {
  // Data and size are passed, so embedded null bytes are hashed too.
  return Hex(itemstore::Tiger192(text.data(), text.size()));
}

TEST(Tiger, PublishedVectors) {
  // The empty input hashes padding alone. The 64-character input fills one 64-byte block exactly,
  // so its padding needs a block of its own.
  EXPECT_EQ(Tiger(""), "3293AC630C13F0245F92BBB1766E16167A4E58492DDE73F3");
  EXPECT_EQ(Tiger("abc"), "2AAB1484E8C158F2BFB8C5FF41B57A525129131C957B5F93");
  EXPECT_EQ(Tiger("Tiger"), "DD00230799F5009FEC6DEBC838BB6A27DF2B9D6F110C7937");
  EXPECT_EQ(Tiger("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"),
            "F71C8583902AFB879EDFE610F82C0D4786A3A534504486B5");
}

TEST(Tiger, AgreesWithLibgcryptOverLengthsUpTo1000) {
  // Passing null only initialises libgcrypt and returns its version string; null back means it
  // could not start.
  ASSERT_NE(gcry_check_version(nullptr), nullptr);
  std::string message;
  // Lengths 0 to 1000 cover every remainder modulo the 64-byte block, so every placement of the
  // padding and length field is tested.
  for (size_t length = 0; length <= 1000; ++length) {
    message.resize(length);
    // Each byte depends on its position and on the length, so no message is a prefix of the
    // previous one.
    for (size_t i = 0; i < length; ++i) message[i] = static_cast<char>((i * 131 + length * 7) & 0xFF);
    unsigned char expected[24];
    gcry_md_hash_buffer(GCRY_MD_TIGER1, expected, message.data(), message.size());
    itemstore::TigerDigest digest = itemstore::Tiger192(message.data(), message.size());
    unsigned char got[24];
    for (int w = 0; w < 3; ++w) {
      // The words are serialised as Hex prints them, least significant byte first, to compare
      // bytes with libgcrypt's output.
      for (int i = 0; i < 8; ++i) got[8 * w + i] = static_cast<unsigned char>(digest.word[w] >> (8 * i));
    }
    ASSERT_EQ(memcmp(expected, got, sizeof got), 0) << "length " << length;
  }
}

TEST(RecordName, WordsPrintedMostSignificantDigitFirst) {
  EXPECT_EQ(itemstore::ItemRecordName("a", "b", "c"), "BBF0A44DCFD7021B3034C3EC5CA0BD8B55622C8A654224FF");
  EXPECT_NE(itemstore::ItemRecordName("a", "other", "c"), itemstore::ItemRecordName("a", "b", "c"));
  // "abc" hashed alone, printed word by word: the digest with each word's bytes reversed.
  itemstore::TigerDigest digest = itemstore::Tiger192("abc", 3);
  // 48 digits and a terminator. Each snprintf writes 16 digits plus a null at offset 16*i, and the
  // next call overwrites that null.
  char printed[49];
  for (int i = 0; i < 3; ++i) {
    // The high 32 bits are printed before the low 32, so each word appears most significant digit
    // first. The first word of "abc" is 2AAB1484E8C158F2 in Hex byte order and F258C1E88414AB2A
    // here.
    snprintf(printed + 16 * i, 17, "%08X%08X", static_cast<unsigned>(digest.word[i] >> 32),
             static_cast<unsigned>(digest.word[i]));
  }
  EXPECT_STREQ(printed, "F258C1E88414AB2A527AB541FFC5B8BF935F7B951C132951");
}

}  // namespace
