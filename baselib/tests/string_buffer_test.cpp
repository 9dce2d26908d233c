/*
 * Exercises CStringBuffer through its public members, reading its text via the const char*
 * conversion together with length() and bufLength(). textOf turns a buffer into a std::string,
 * mapping the null pointer of a buffer without storage to empty text. expectTerminated checks the
 * trailing NUL and that the text stays below the storage size. The tests cover block-wise growth,
 * members whose argument points into the buffer itself, number formatting and clamped positions.
 * They also cover searching, back-to-front replacing, line-break conversion, the scratch buffer
 * and the static storage helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/memory.h"
#include "baselib/stringbuffer.hpp"

namespace {

std::string textOf(const CStringBuffer& b) {
  const char* p = b;
  return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(b.length()));
}

// Every buffer keeps a NUL right behind its text.
void expectTerminated(const CStringBuffer& b) {
  const char* p = b;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[b.length()], '\0');
  EXPECT_LT(b.length(), b.bufLength());
}

}  // namespace

TEST(StringBuffer, ConstructionAndStorage) {
  CStringBuffer empty;
  EXPECT_EQ(empty.length(), 0);
  // A default buffer starts with 4092 bytes of storage, and so does one built from short text.
  EXPECT_EQ(empty.bufLength(), 4092);
  EXPECT_STREQ(static_cast<const char*>(empty), "");

  CStringBuffer fromText("abc");
  EXPECT_EQ(textOf(fromText), "abc");
  EXPECT_EQ(fromText.bufLength(), 4092);
  CStringBuffer fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.length(), 0);

  // A copy of an empty buffer has no storage until something writes.
  CStringBuffer copy(empty);
  // The copy has no storage yet, so the conversion yields null; find and compareNoCase still
  // answer as they would for empty text.
  EXPECT_EQ(static_cast<const char*>(copy), nullptr);
  EXPECT_EQ(copy.find('a'), -1);
  EXPECT_EQ(copy.compareNoCase(""), 0);
  copy.append("xy");
  EXPECT_EQ(textOf(copy), "xy");
  expectTerminated(copy);

  CStringBuffer tiny(1);
  EXPECT_EQ(tiny.bufLength(), 1);
  // Setting a number grows the 1-byte buffer to at least 64 bytes before writing the digits.
  tiny.set(123456789);
  EXPECT_EQ(textOf(tiny), "123456789");
  EXPECT_GE(tiny.bufLength(), 64);
  tiny.set(-9000000000LL);
  EXPECT_EQ(textOf(tiny), "-9000000000");
}

TEST(StringBuffer, GrowthFollowsTheBlockSize) {
  CStringBuffer b(10);
  b.set("0123456789");  // 10 bytes do not fit a capacity of 10
  // (10 + 1) / 10 + 1 = 2 blocks of 10.
  EXPECT_EQ(b.bufLength(), 20);
  b.append("0123456789");  // 10 >= 20 - 10: (10 + 10 + 1) / 10 + 1 blocks
  EXPECT_EQ(b.bufLength(), 30);
  EXPECT_EQ(b.length(), 20);
  b.assureBufSize(45);
  // Asking for 45 bytes rounds up to whole blocks: 5 blocks, 50 bytes.
  EXPECT_EQ(b.bufLength(), 50);
  EXPECT_EQ(textOf(b), "01234567890123456789");
  b.assureBufSize(5);  // never shrinks
  EXPECT_EQ(b.bufLength(), 50);
  expectTerminated(b);
}

TEST(StringBuffer, AppendingItsOwnTextWhileGrowing) {
  CStringBuffer small(4);
  small.set("abc");
  // "abc" fills 3 of the 4 bytes, so the self-append that follows must grow.
  ASSERT_EQ(small.bufLength(), 4);
  small.append(small);  // must copy from the old block before releasing it
  EXPECT_EQ(textOf(small), "abcabc");
  small += small;
  EXPECT_EQ(textOf(small), "abcabcabcabc");
  expectTerminated(small);

  CStringBuffer roomy("ab");
  roomy.append(roomy);
  EXPECT_EQ(textOf(roomy), "abab");
  roomy.append(static_cast<const char*>(roomy) + 1, 2);
  EXPECT_EQ(textOf(roomy), "ababba");

  CStringBuffer part(4);
  part.set("xyz");
  // Inserting "xyz" into itself at 1 gives "x" + "xyz" + "yz" = "xxyzyz". Then 3 bytes from offset
  // 2 of its own text give "yzy".
  part.insert(part, 1);
  EXPECT_EQ(textOf(part), "xxyzyz");
  part.set(static_cast<const char*>(part) + 2, 3);
  EXPECT_EQ(textOf(part), "yzy");
}

TEST(StringBuffer, AppendsNumbersAndTexts) {
  CStringBuffer b;
  b.append("n=").append(42).append(",").append(-7LL).append(",");
  b.append(1.05).append(";").append(3.0).append(";").append(-0.5);
  // Whole doubles keep one decimal, so 3.0 prints as "3.0", while 1.05 and -0.5 print as written.
  EXPECT_EQ(textOf(b), "n=42,-7,1.05;3.0;-0.5");
  b.append("xyz", 2).append(static_cast<const char*>(nullptr));
  EXPECT_EQ(textOf(b), "n=42,-7,1.05;3.0;-0.5xy");

  CStringBuffer withNul;
  withNul.set("a\0b", 3);
  EXPECT_EQ(withNul.length(), 3);
  CStringBuffer other;
  other.set("a\0c", 3);
  EXPECT_FALSE(withNul == other);
  other.set(withNul);
  EXPECT_TRUE(withNul == other);
  other = CStringBuffer("z");
  EXPECT_EQ(textOf(other), "z");
}

TEST(StringBuffer, InsertsAtClampedPositions) {
  struct Case {
    const char* text;
    const char* insert;
    int pos;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", "X", 0, "Xabc"},  {"abc", "X", 1, "aXbc"},  {"abc", "X", 3, "abcX"},
      {"abc", "X", 99, "abcX"}, {"abc", "X", -5, "Xabc"}, {"", "X", 0, "X"},
  };
  // Positions are clamped, so 99 appends after "abc" and -5 inserts at the front. This differs
  // from strbuf_insert, which refuses a negative position.
  for (const Case& c : cases) {
    CStringBuffer b(c.text);
    b.insert(c.insert, c.pos);
    EXPECT_EQ(textOf(b), c.expected) << c.text << " at " << c.pos;
  }
  CStringBuffer b(2);
  b.set("ad");
  // A null text inserts nothing, and 123 is inserted as its digits. "ad" already fills a capacity
  // of 2, so that insert grows.
  b.insert(static_cast<const char*>(nullptr), 0);
  b.insert(123, 1);
  EXPECT_EQ(textOf(b), "a123d");
  expectTerminated(b);
}

TEST(StringBuffer, FormatIsBoundedAndMayUseItsOwnText) {
  CStringBuffer b("world");
  // The argument is the buffer's own text, still read while the new text is formed.
  b.format("hello %s %d", static_cast<const char*>(b), 7);
  EXPECT_EQ(textOf(b), "hello world 7");

  std::string big(20000, 'x');
  b.format("%s", big.c_str());
  EXPECT_EQ(b.length(), CStringBuffer::kMaxFormatLength);
  expectTerminated(b);
}

TEST(StringBuffer, SubStringsAttachAndDetach) {
  CStringBuffer src("abcdef");
  struct Case {
    int pos;
    int n;
    const char* expected;
  };
  const Case cases[] = {{2, -1, "cdef"}, {2, 2, "cd"}, {4, 10, "ef"}, {6, -1, ""}, {-3, 2, "ab"}};
  for (const Case& c : cases) {
    CStringBuffer dst("old");
    // With false, getSubStr replaces dst. n -1 runs to the end, n past the end stops there, and
    // pos equal to the length gives empty text. A negative pos counts from 0, so -3,2 gives "ab".
    dst.getSubStr(src, c.pos, c.n, false);
    EXPECT_EQ(textOf(dst), c.expected) << c.pos << "," << c.n;
  }
  CStringBuffer dst("old");
  // With true the part is appended, and a pos past the source end, as 9 below, appends nothing.
  dst.getSubStr(src, 1, 2, true);
  EXPECT_EQ(textOf(dst), "oldbc");
  dst.getSubStr(src, 9, 2, true);
  EXPECT_EQ(textOf(dst), "oldbc");

  char* detached = dst.detach();
  EXPECT_STREQ(detached, "oldbc");
  EXPECT_EQ(dst.length(), 0);
  dst.append("next");
  EXPECT_EQ(textOf(dst), "next");

  // attach takes the block over, and the storage size is 6: the 5 bytes of "oldbc" plus its NUL.
  dst.attach(detached, 0, 0);
  EXPECT_EQ(textOf(dst), "oldbc");
  EXPECT_EQ(dst.bufLength(), 6);
  dst.append("!");  // grows out of the attached block
  EXPECT_EQ(textOf(dst), "oldbc!");
  dst.attach(nullptr, 0, 0);
  EXPECT_EQ(dst.length(), 0);
  expectTerminated(dst);
}

TEST(StringBuffer, CopiesIntoBoundedBuffers) {
  CStringBuffer b("hello");
  char dst[8];
  memset(dst, '#', sizeof dst);
  // copyTo writes at most size - 1 bytes plus a NUL and returns the count. So 4 gives "hel" and 3,
  // leaving dst[4] untouched, and size 0 writes nothing.
  EXPECT_EQ(b.copyTo(dst, 4), 3);
  EXPECT_STREQ(dst, "hel");
  EXPECT_EQ(dst[4], '#');
  EXPECT_EQ(b.copyTo(dst, 0), 0);
  EXPECT_EQ(b.copyTo(dst, sizeof dst), 5);
  EXPECT_STREQ(dst, "hello");
  CStringBuffer empty;
  EXPECT_EQ(empty.copyTo(dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "");

  char* printed = nullptr;
  size_t printedSize = 0;
  FILE* f = open_memstream(&printed, &printedSize);
  ASSERT_NE(f, nullptr);
  b.print(f);
  fclose(f);
  EXPECT_STREQ(printed, "hello");
  free(printed);
}

TEST(StringBuffer, Searches) {
  CStringBuffer b("abcb");
  // The flag selects case-insensitive matching; without it, "B" is not found in "abcb".
  EXPECT_EQ(b.find('B', 0, true), 1);
  EXPECT_EQ(b.findReverse('B', true), 3);
  EXPECT_EQ(b.find('B', 0, false), -1);
  EXPECT_EQ(b.findReverse('B', false), -1);
  EXPECT_EQ(b.find('b', 2, false), 3);
  EXPECT_EQ(b.find('b', -1, false), -1);
  EXPECT_EQ(b.find('b', 4, false), -1);

  CStringBuffer d("abcd");
  EXPECT_EQ(d.find("CD", 1, true), 2);
  // Starting at 3 misses "cd" at 2, and a pattern longer than the text is not found.
  EXPECT_EQ(d.find("cd", 3, false), -1);
  EXPECT_EQ(d.find("cd", 0, false), 2);
  EXPECT_EQ(d.find("abcde", 0, false), -1);

  CStringBuffer withNul;
  withNul.set("ab\0cd", 5);
  EXPECT_EQ(withNul.find('c'), -1);  // searches stop at the NUL
  EXPECT_EQ(withNul.findReverse('a'), 0);

  CStringBuffer hello("hello");
  EXPECT_TRUE(hello.endsWith("LO", -1, true));
  EXPECT_FALSE(hello.endsWith("LO", -1, false));
  EXPECT_TRUE(hello.endsWith("lox", 2, false));
  EXPECT_FALSE(hello.endsWith("xhello", -1, true));
  EXPECT_TRUE(hello.equals("HeLLo"));
  // "HELP" ranks above because 'L' sorts before 'P'. "HELL" is a prefix, so "hello" ranks above
  // it.
  EXPECT_LT(hello.compareNoCase("HELP"), 0);
  EXPECT_GT(hello.compareNoCase("HELL"), 0);
}

TEST(StringBuffer, ReplaceWalksFromTheEnd) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", "ab"},        {"axbx", "x", "yy", "ayybyy"}, {"abc", "", "z", "abc"},
      {"abc", "q", "z", "abc"},        {"abab", "ab", "", ""},        {"xx", "x", "xx", "xxxx"},
      {"a.b.c", ".", "::", "a::b::c"},
  };
  // Matches are found from the end: in "aaa" the last "aa" starts at 1, giving "a" + "b" = "ab".
  // Replacement text is not searched again, so "xx" with x -> xx becomes 4 bytes. An empty pattern
  // changes nothing.
  for (const Case& c : cases) {
    CStringBuffer b(c.text);
    b.replace(c.from, c.to);
    EXPECT_EQ(textOf(b), c.expected) << c.text << " " << c.from << "->" << c.to;
    expectTerminated(b);
  }
  // Growth past a small block keeps the whole text.
  CStringBuffer small(4);
  small.set("xyx");
  small.replace("x", "0123456789");
  EXPECT_EQ(textOf(small), "0123456789y0123456789");
  expectTerminated(small);
}

TEST(StringBuffer, CaseWhiteSpaceAndLineBreaks) {
  CStringBuffer b(" \t\v Mixed Case 1\r\n\f");
  b.trim();
  EXPECT_EQ(textOf(b), "Mixed Case 1");
  EXPECT_EQ(textOf(b.toUpperCase()), "MIXED CASE 1");
  EXPECT_EQ(textOf(b.toLowerCase()), "mixed case 1");
  CStringBuffer blanks("   ");
  // trim returns the buffer, so its length can be read in the same expression.
  EXPECT_EQ(blanks.trim().length(), 0);

  struct Case {
    const char* text;
    const char* expected;
  };
  // A lone "\r" becomes "\r\n", an existing "\r\n" is kept and a lone "\n" is left as is. The
  // 2-byte capacity forces growth.
  const Case cases[] = {{"\ra\r\n", "\r\na\r\n"}, {"a\r", "a\r\n"}, {"\r\r", "\r\n\r\n"}, {"a\nb", "a\nb"}};
  for (const Case& c : cases) {
    CStringBuffer lb(2);
    lb.set(c.text);
    lb.convertLinebreaks();
    EXPECT_EQ(textOf(lb), c.expected);
    expectTerminated(lb);
  }
}

TEST(StringBuffer, ScratchBuffer) {
  CStringBuffer b("abcdef");
  char* scratch = b.getBufferSetLength(4);
  ASSERT_NE(scratch, nullptr);
  EXPECT_STREQ(scratch, "abc");  // min(length, n - 1) bytes preset
  memcpy(scratch, "wxyz", 4);    // filled to the last byte, no NUL written
  // true with -1 keeps the scratch text up to the 4-byte scratch size, since no NUL was written.
  b.releaseBuffer(true, -1);
  EXPECT_EQ(textOf(b), "wxyz");

  scratch = b.getBufferSetLength(0);  // the block size
  ASSERT_NE(scratch, nullptr);
  strcpy(scratch, "long text");
  // n 4 keeps only the first 4 bytes of "long text".
  b.releaseBuffer(true, 4);
  EXPECT_EQ(textOf(b), "long");

  b.getBufferSetLength(10);
  b.releaseBuffer(false, -1);
  EXPECT_EQ(textOf(b), "long");
  b.releaseBuffer(true, -1);  // no scratch: nothing happens
  EXPECT_EQ(textOf(b), "long");

  b.getBufferSetLength(8);
  char* detached = b.detach();  // releases the pending scratch buffer
  EXPECT_STREQ(detached, "long");
  CStringBuffer::freeString(detached);
}

TEST(StringBuffer, StorageFunctions) {
  char* p = CStringBuffer::allocString(8);
  ASSERT_NE(p, nullptr);
  memcpy(p, "12345678", 8);
  p = CStringBuffer::reallocString(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "12345678", 8), 0);
  // The test expects the grown block to read as zero from byte 1000 on.
  for (int i = 1000; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  CStringBuffer::freeString(p);
  CStringBuffer::freeString(nullptr);
}
