/*
 * Exercises the C strbuf record through its functions, and also reads its fields directly to check
 * the invariant after each call. Every record comes from make and is held by a Buffer, so
 * strbuf_destroy runs even when an assertion ends a test early. The cases cover growth in whole
 * blocks, NUL bytes inside the text, and sources that point into the record's own storage. They
 * also cover clamped positions, null records, the pending scratch buffer and the cap on formatted
 * output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "baselib/memory.h"
#include "baselib/strbuf.h"

namespace {

struct Destroy {
  void operator()(strbuf* sb) const { strbuf_destroy(sb); }
};
using Buffer = std::unique_ptr<strbuf, Destroy>;

Buffer make(int blockSize, const char* initial) {
  Buffer sb(strbuf_create(blockSize, initial));
  // EXPECT is used here, not ASSERT, because gtest's fatal assertions compile only in functions
  // returning void.
  EXPECT_NE(sb, nullptr);
  return sb;
}

std::string text(const strbuf* sb) {
  // The explicit length keeps NUL bytes that sit inside the text.
  return std::string(strbuf_get(sb), static_cast<size_t>(strbuf_length(sb)));
}

// The record's invariant: a NUL behind the text, end at text + length,
// length below capacity.
void expectSound(const strbuf* sb) {
  ASSERT_NE(sb->text, nullptr);
  EXPECT_EQ(sb->end, sb->text + sb->length);
  EXPECT_EQ(*sb->end, '\0');
  EXPECT_LT(sb->length, sb->capacity);
}

// The cases follow one rule. Capacity stays put while the length is below it, and otherwise
// becomes ((length + 1) / block + 1) * block. Appending 25 bytes to "abc" with block 10 gives
// length 28, so (29 / 10 + 1) * 10 = 30. A block size of 0 acts as 1: "ab" grows to (3 / 1 + 1) *
// 1 = 4, and 5 bytes then give (6 / 1 + 1) * 1 = 7.
TEST(Strbuf, GrowthRules) {
  const struct {
    const char* name;
    int blockSize;
    std::string initial;
    int appendBytes;  // -1: no append
    int capacity;
  } cases[] = {
      {"empty text, block 4096", 4096, "", -1, 4096},
      {"append 4096 to empty replaces", 4096, "", 4096, 8192},
      {"append 1 to 4095 bytes", 4096, std::string(4095, 'a'), 1, 8192},
      {"append 1 to 4094 bytes fits", 4096, std::string(4094, 'a'), 1, 4096},
      {"10 bytes with block 10", 10, std::string(10, 'a'), -1, 20},
      {"9 bytes with block 10", 10, std::string(9, 'a'), -1, 10},
      {"append 25 to 3 with block 10", 10, "abc", 25, 30},
      {"block size 0 is taken as 1", 0, "ab", 3, 7},
  };
  for (const auto& c : cases) {
    Buffer sb = make(c.blockSize, c.initial.c_str());
    std::string expected = c.initial;
    if (c.appendBytes >= 0) {
      std::string more(static_cast<size_t>(c.appendBytes), 'b');
      EXPECT_EQ(strbuf_append(sb.get(), more.data(), c.appendBytes), sb->end) << c.name;
      expected += more;
    }
    EXPECT_EQ(sb->capacity, c.capacity) << c.name;
    EXPECT_EQ(text(sb.get()), expected) << c.name;
    expectSound(sb.get());
  }
}

TEST(Strbuf, SetAppendAndCopyKeepNulBytes) {
  Buffer sb = make(8, nullptr);
  EXPECT_EQ(text(sb.get()), "");
  strbuf_set_str(sb.get(), "a\0b", 3);
  strbuf_append(sb.get(), "\0c", 2);
  EXPECT_EQ(text(sb.get()), std::string("a\0b\0c", 5));
  // A length of -1 measures the source with strlen, so the null source adds nothing and "xyz" adds
  // 3: 5 + 0 + 3 = 8 bytes.
  strbuf_append(sb.get(), nullptr, -1);
  strbuf_append(sb.get(), "xyz", -1);
  EXPECT_EQ(strbuf_length(sb.get()), 8);

  Buffer copy = make(4, "old");
  // Copying replaces "old" entirely, embedded NULs included. Copying the record onto itself leaves
  // its 8 bytes.
  strbuf_copy(copy.get(), sb.get());
  EXPECT_EQ(text(copy.get()), text(sb.get()));
  expectSound(copy.get());
  strbuf_copy(sb.get(), sb.get());
  EXPECT_EQ(strbuf_length(sb.get()), 8);

  strbuf_set_str(sb.get(), "short", -1);
  EXPECT_EQ(text(sb.get()), "short");
  expectSound(sb.get());
}

TEST(Strbuf, AppendAndSetFromOwnText) {
  // The source lies inside the storage that growth releases.
  Buffer sb = make(4, "abc");
  // Each pass appends the whole current text, so 3 bytes double four times to 48, which is sixteen
  // copies of "abc". With block 4, most passes grow while still reading the old storage.
  for (int i = 0; i < 4; ++i) strbuf_append(sb.get(), strbuf_get(sb.get()), -1);
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "abc";
  EXPECT_EQ(text(sb.get()), expected);
  strbuf_set_str(sb.get(), strbuf_get(sb.get()) + 3, 6);
  EXPECT_EQ(text(sb.get()), "abcabc");
  expectSound(sb.get());
}

TEST(Strbuf, Insert) {
  const struct {
    const char* initial;
    const char* data;
    int n;
    int pos;
    const char* result;
  } cases[] = {
      {"12345", "abcd", 4, 0, "abcd12345"}, {"12345", "abcd", -1, 2, "12abcd345"},
      {"12345", "ab", 2, 5, "12345ab"},  // at the end: appended once
      {"12345", "ab", 2, 99, "12345ab"},    {"", "ab", -1, 0, "ab"},
      {"12345", "", 0, 1, "12345"},
  };
  for (const auto& c : cases) {
    Buffer sb = make(4, c.initial);
    strbuf_insert(sb.get(), c.data, c.n, c.pos);
    EXPECT_EQ(text(sb.get()), c.result) << c.initial << " + " << c.data << " at " << c.pos;
    expectSound(sb.get());
  }
  Buffer sb = make(4, "abc");
  // Inserting the record's own text at 1 reads the old "abc" whole: "a" + "abc" + "bc" = "aabcbc".
  strbuf_insert(sb.get(), strbuf_get(sb.get()), -1, 1);
  EXPECT_EQ(text(sb.get()), "aabcbc");
  // A negative position is refused with -1 and leaves the text unchanged.
  EXPECT_EQ(strbuf_insert(sb.get(), "x", 1, -1), -1);
  EXPECT_EQ(text(sb.get()), "aabcbc");
}

TEST(Strbuf, TrimAndTruncate) {
  Buffer sb = make(16, " \t\r\n  ");
  strbuf_trim(sb.get());
  EXPECT_EQ(text(sb.get()), "");
  expectSound(sb.get());

  strbuf_set_str(sb.get(), "\v hello world \f", -1);
  strbuf_trim(sb.get());
  EXPECT_EQ(text(sb.get()), "hello world");
  strbuf_append(sb.get(), "!", 1);
  EXPECT_EQ(text(sb.get()), "hello world!");
  expectSound(sb.get());

  const struct {
    int n;
    int result;
    const char* rest;
  } cuts[] = {{2, 4, "cdef"}, {0, 6, "abcdef"}, {-3, 6, "abcdef"}, {6, 0, ""}, {50, 0, ""}};
  for (const auto& c : cuts) {
    Buffer t = make(4, "abcdef");
    EXPECT_EQ(strbuf_ltrunc(t.get(), c.n), c.result) << c.n;
    EXPECT_EQ(text(t.get()), c.rest) << c.n;
    expectSound(t.get());
  }
  EXPECT_EQ(strbuf_ltrunc(nullptr, 2), 0);
}

TEST(Strbuf, Accessors) {
  Buffer sb = make(8, "Report.LOG");
  const struct {
    int i;
    char c;
  } at[] = {{-1, 0}, {0, 'R'}, {9, 'G'}, {10, 0}, {1000, 0}};
  for (const auto& c : at) EXPECT_EQ(strbuf_getat(sb.get(), c.i), c.c) << c.i;

  const struct {
    const char* tail;
    int n;
    int noCase;
    int result;
  } ends[] = {
      {".log", -1, 1, 1}, {".log", -1, 0, 0},        {".LOG", -1, 0, 1},       {".LOGX", 4, 0, 1},
      {"", -1, 0, 1},     {"xReport.LOG", -1, 1, 0}, {"Report.LOG", -1, 0, 1},
  };
  // n limits how much of the tail is compared, so ".LOGX" with 4 tests ".LOG". An empty tail
  // matches, and a tail one byte longer than the text does not.
  for (const auto& e : ends) EXPECT_EQ(strbuf_endswith(sb.get(), e.tail, e.n, e.noCase), e.result) << e.tail;

  // Case is ignored, and where one text is a prefix of the other the shorter sorts first. So
  // "rePORT.logs" ranks above the 10-byte text and "REPORT" below it.
  EXPECT_EQ(strbuf_compareNoCase(sb.get(), "report.log"), 0);
  EXPECT_LT(strbuf_compareNoCase(sb.get(), "rePORT.logs"), 0);
  EXPECT_GT(strbuf_compareNoCase(sb.get(), "REPORT"), 0);
  EXPECT_LT(strbuf_compareNoCase(sb.get(), "Report_LOG"), 0);  // "_" sorts after "."
  EXPECT_LT(strbuf_compareNoCase(sb.get(), "Report\xE9"), 0);  // bytes above 0x7F sort high

  // Each function here accepts a null record: the getters return 0 or null, strbuf_reserve returns
  // -1, and destroy and clear simply return.
  EXPECT_EQ(strbuf_length(nullptr), 0);
  EXPECT_EQ(strbuf_get(nullptr), nullptr);
  EXPECT_EQ(strbuf_getat(nullptr, 0), 0);
  EXPECT_EQ(strbuf_reserve(nullptr, 3), -1);
  strbuf_destroy(nullptr);
  strbuf_clear(nullptr);
}

TEST(Strbuf, ClearReserveAndDetach) {
  Buffer sb = make(8, "0123456789");
  EXPECT_EQ(sb->capacity, 16);
  EXPECT_EQ(strbuf_reserve(sb.get(), 100), 0);
  EXPECT_EQ(sb->capacity, 112);  // ((10 + 100 + 1) / 8 + 1) * 8
  EXPECT_EQ(text(sb.get()), "0123456789");
  strbuf_clear(sb.get());
  EXPECT_EQ(sb->capacity, 112);
  expectSound(sb.get());

  strbuf_set_str(sb.get(), "keep me", -1);
  // A 4-byte scratch is left pending here. Detach still returns the full text rather than the
  // scratch, and drops the scratch.
  strbuf_getBufferSetLength(sb.get(), 4);
  char* detached = strbuf_detach(sb.get());
  EXPECT_STREQ(detached, "keep me");
  EXPECT_NE(KvoMemFree(detached), 0);
  EXPECT_EQ(sb->scratch, nullptr);
  // After detaching, the record starts over with one block of storage and stays usable.
  EXPECT_EQ(sb->capacity, 8);
  expectSound(sb.get());
  strbuf_append(sb.get(), "again", -1);
  EXPECT_EQ(text(sb.get()), "again");
}

TEST(Strbuf, ScratchBuffer) {
  Buffer sb = make(8, "abcdef");
  EXPECT_EQ(strbuf_releaseBuffer(sb.get(), 5, 0), 5);  // nothing pending

  char* scratch = strbuf_getBufferSetLength(sb.get(), 4);
  ASSERT_NE(scratch, nullptr);
  EXPECT_STREQ(scratch, "abc");  // preset with size - 1 bytes
  EXPECT_EQ(sb->scratchSize, 4);
  // A zero first argument discards the scratch contents and keeps "abcdef".
  EXPECT_EQ(strbuf_releaseBuffer(sb.get(), 0, -1), 0);
  EXPECT_EQ(text(sb.get()), "abcdef");
  EXPECT_EQ(sb->scratch, nullptr);

  scratch = strbuf_getBufferSetLength(sb.get(), 32);
  EXPECT_STREQ(scratch, "abcdef");
  snprintf(scratch, 32, "written %d", 42);
  EXPECT_EQ(strbuf_releaseBuffer(sb.get(), 1, -1), 0);
  EXPECT_EQ(text(sb.get()), "written 42");

  scratch = strbuf_getBufferSetLength(sb.get(), 0);
  EXPECT_EQ(sb->scratchSize, 8);
  EXPECT_STREQ(scratch, "");
  memcpy(scratch, "12345678", 8);  // fills it without a NUL
  // With no NUL inside the scratch, the new length is bounded by the scratch size, giving exactly
  // 8 bytes.
  strbuf_releaseBuffer(sb.get(), 1, -1);
  EXPECT_EQ(text(sb.get()), "12345678");

  scratch = strbuf_getBufferSetLength(sb.get(), 4);
  strbuf_releaseBuffer(sb.get(), 1, 1000);  // n beyond the scratch size is cut to it
  EXPECT_EQ(strbuf_length(sb.get()), 4);
  expectSound(sb.get());
}

TEST(Strbuf, Format) {
  Buffer sb = make(16, "old text");
  EXPECT_EQ(strbuf_format(sb.get(), "%s=%d", "key", 12), 6);
  EXPECT_EQ(text(sb.get()), "key=12");
  // "%05.1f" pads 2.5 to "002.5", and with the ";" that makes 6 appended bytes.
  EXPECT_EQ(strbuf_append_format(sb.get(), ";%05.1f", 2.5), 6);
  EXPECT_EQ(text(sb.get()), "key=12;002.5");
  // Arguments may point at the record's own text.
  EXPECT_EQ(strbuf_format(sb.get(), "[%s]", strbuf_get(sb.get())), 14);
  EXPECT_EQ(text(sb.get()), "[key=12;002.5]");
  expectSound(sb.get());
}

TEST(Strbuf, FormatCutsLongTexts) {
  std::string big(20000, 'x');
  Buffer sb = make(1024, "ab");
  // One call writes at most 16383 bytes, so the 20000-byte argument is cut and the old "ab" is
  // replaced.
  EXPECT_EQ(strbuf_format(sb.get(), "%s", big.c_str()), 16383);
  EXPECT_EQ(text(sb.get()), big.substr(0, 16383));
  EXPECT_EQ(strbuf_append_format(sb.get(), "%s!", big.c_str()), 16383);
  EXPECT_EQ(strbuf_length(sb.get()), 2 * 16383);
  expectSound(sb.get());
}

}  // namespace
