// Items, text bodies, hits and blobs through cursors.
#include <cstring>
#include <vector>

#include "fixture.h"

namespace norbrtltest {
namespace {

using NorbItemTest = StoreTest;

// Reads every item of a field. A cursor at item 0 gives the count, and the cursor then moves to
// each item, counting from 1. Statuses are ignored, so a failed count leaves -1 and gives an empty
// vector. Items are read into a 256-byte buffer.
std::vector<std::string> items(VykRecord rec, int field) {
  VykCursor cur = nullptr;
  VykSetCursor(&cur, rec, field, 0, 0);
  int count = -1;
  VykItemCount(cur, &count);
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    VykSetCursor(&cur, rec, field, 0, i);
    char buf[256];
    int len = sizeof buf;
    VykGetItem(cur, buf, &len);
    out.emplace_back(buf, static_cast<size_t>(len));
  }
  VykDeleteCursor(&cur);
  return out;
}

// The cursor names an item by two numbers. A nonzero first number wins over the second. Writing
// past the end pads with empty items, and 0 appends on insert, replaces the whole field on replace
// and clears it on delete.
TEST_F(NorbItemTest, InsertReplaceDeleteWithPaddingAndClearing) {
  struct Step {
    const char* op;  // I insert, R replace, D delete
    int first;
    int second;
    const char* value;
    int status;
    std::vector<std::string> after;
  };
  const Step steps[] = {
      {"R", 0, 3, "c", VYK_OK, {"", "", "c"}},       // past the end pads
      {"I", 0, 0, "d", VYK_OK, {"", "", "c", "d"}},  // index 0 appends
      {"I", 0, 1, "a", VYK_OK, {"a", "", "", "c", "d"}},
      {"R", 2, 0, "b", VYK_OK, {"a", "b", "", "c", "d"}},  // first index wins
      {"D", 0, 3, "", VYK_OK, {"a", "b", "c", "d"}},
      {"D", 0, 9, "", VYK_ERR_NO_ITEM, {"a", "b", "c", "d"}},
      {"I", 0, 7, "g", VYK_OK, {"a", "b", "c", "d", "", "", "g"}},
      {"R", 0, 0, "only", VYK_OK, {"only"}},  // index 0 replaces the field
      {"D", 0, 0, "", VYK_OK, {}},            // index 0 clears it
  };
  VykRecord rec = newRecord("I");
  VykCursor cur = nullptr;
  for (const Step& s : steps) {
    ASSERT_EQ(VykSetCursor(&cur, rec, 2, s.first, s.second), VYK_OK);
    int len = static_cast<int>(std::strlen(s.value));
    int status = s.op[0] == 'I'   ? VykInsertItem(cur, s.value, len)
                 : s.op[0] == 'R' ? VykReplaceItem(cur, s.value, len)
                                  : VykDeleteItem(cur);
    EXPECT_EQ(status, s.status) << s.op << " " << s.first << "/" << s.second;
    EXPECT_EQ(items(rec, 2), s.after) << s.op << " " << s.first << "/" << s.second;
  }
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);
}

// Item 1 holds two lines, and item 3 makes item 2 an empty padding item.
TEST_F(NorbItemTest, ReadsOfMissingItemsAndLines) {
  VykRecord rec = newRecord("L");
  putItem(rec, 2, 1, "first line\r\nsecond");
  putItem(rec, 2, 3, "x");
  VykCursor cur = nullptr;
  char buf[300];
  int len = 0;
  ASSERT_EQ(VykSetCursor(&cur, rec, 2, 0, 1), VYK_OK);
  // VykGetLine returns 1 with the text before the CR LF. A limit of 5 cuts it to "first". It
  // returns 0 for an empty or missing item.
  EXPECT_EQ(VykGetLine(cur, buf, &len, 250), 1);
  EXPECT_STREQ(buf, "first line");
  EXPECT_EQ(VykGetLine(cur, buf, &len, 5), 1);
  EXPECT_STREQ(buf, "first");
  VykSetCursor(&cur, rec, 2, 0, 2);  // a padded, empty item
  EXPECT_EQ(VykGetLine(cur, buf, &len, 250), 0);
  VykSetCursor(&cur, rec, 2, 0, 9);
  EXPECT_EQ(VykGetLine(cur, buf, &len, 250), 0);
  len = sizeof buf;
  // A missing item also sets the length to -1.
  EXPECT_EQ(VykGetItem(cur, buf, &len), VYK_ERR_NO_ITEM);
  EXPECT_EQ(len, -1);
  // An item longer than the buffer is cut and says so.
  VykSetCursor(&cur, rec, 2, 0, 1);
  // A 6-byte buffer takes "first" and its terminator.
  len = 6;
  EXPECT_EQ(VykGetItem(cur, buf, &len), VYK_TRUNCATED);
  EXPECT_STREQ(buf, "first");
  int size = 0;
  ASSERT_EQ(VykFieldInfo(cur, 1, &size), VYK_OK);
  // FieldInfo 1 is the current item's byte length: "first line" (10) + CR LF (2) + "second" (6) =
  // 18.
  EXPECT_EQ(size, 18);
  EXPECT_EQ(VykSetCursor(&cur, rec, 77, 0, 1), VYK_ERR_NO_FIELD);
  int number = 0, type = 0, flags = 0;
  ASSERT_EQ(VykCheckField(rec, "body", &number, &type, &flags), VYK_OK);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(type, VYK_TYPE_TEXT);
  EXPECT_EQ(flags, VYK_FLAG_ORIGINAL);
  number = 6;
  // An empty name makes VykCheckField look the field up by the number passed in.
  ASSERT_EQ(VykCheckField(rec, "", &number, &type, &flags), VYK_OK);
  EXPECT_EQ(flags, VYK_FLAG_ORIGINAL | VYK_FLAG_PARTS);
  EXPECT_EQ(VykCheckField(rec, "NOSUCH", &number, &type, &flags), VYK_ERR_NO_FIELD);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);
}

// The second argument of VykPutFieldInfo is the number of bytes taken from the text. 14 bytes of
// "and apples, APPLE; pineapple" give "and apples, AP", after the 10 of "Apple pie ". Writing
// through the cursor opened with -3 replaces the earlier "old text" once, and later writes through
// it append.
TEST_F(NorbItemTest, TextBodyAppendsAndReextractionReplacesOnce) {
  VykRecord rec = newRecord("T");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 3, 0, 0), VYK_OK);
  ASSERT_EQ(VykPutFieldInfo(cur, 4, "old "), VYK_OK);
  ASSERT_EQ(VykPutFieldInfo(cur, 4, "text"), VYK_OK);
  ASSERT_EQ(VykSetCursor(&cur, rec, -3, 0, 0), VYK_OK);
  ASSERT_EQ(VykPutFieldInfo(cur, 10, "Apple pie "), VYK_OK);
  ASSERT_EQ(VykPutFieldInfo(cur, 14, "and apples, APPLE; pineapple"), VYK_OK);
  const char* terms[] = {"apple", "pie"};
  ASSERT_EQ(VykServerSetQueryTerms(terms, 2), VYK_OK);
  char* text = nullptr;
  int textLength = 0;
  int32_t* hits = nullptr;
  int hitCount = 0;
  ASSERT_EQ(VykGetFieldInfo(cur, &text, &textLength, &hits, &hitCount), VYK_OK);
  EXPECT_EQ(std::string(text, static_cast<size_t>(textLength)), "Apple pie and apples, AP");
  // Whole words only: "apples" and "pineapple" are no hits.
  ASSERT_EQ(hitCount, 2);
  EXPECT_EQ(hits[0], 1);
  EXPECT_EQ(hits[1], 5);
  EXPECT_EQ(hits[2], 7);
  EXPECT_EQ(hits[3], 3);
  VykDeallocate(hits);
  VykCursor title = nullptr;
  ASSERT_EQ(VykSetCursor(&title, rec, 2, 0, 0), VYK_OK);
  EXPECT_EQ(VykPutFieldInfo(title, 1, "x"), VYK_ERR_FIELD_TYPE);
  VykDeleteCursor(&title);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);
}

TEST_F(NorbItemTest, BlobBlockBoundaries) {
  VykRecord rec = newRecord("B");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 4, 0, 0), VYK_OK);
  std::string data;
  // 251 is prime, so the byte pattern does not line up with block sizes 1000, 1024 or 1250.
  // Reading from a wrong offset would fail the memcmp.
  for (int i = 0; i < 2500; ++i) data.push_back(static_cast<char>(i % 251));
  ASSERT_EQ(VykPutBlobBlock(cur, 1000, data.data()), VYK_OK);
  ASSERT_EQ(VykPutBlobBlock(cur, 1500, data.data() + 1000), VYK_OK);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  int number = 0;
  VykRecordInfo(rec, 1, nullptr, nullptr, &number);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);

  VykRecord back = nullptr;
  VykCreateRecordControl(&back);
  VykSetBase(back, "STORE", VYK_MODE_READ);
  ASSERT_EQ(VykGetRecordInBase(back, number), VYK_OK);
  ASSERT_EQ(VykSetCursor(&cur, back, 4, 0, 0), VYK_OK);
  int size = 0;
  ASSERT_EQ(VykGetBlobSize(cur, &size), VYK_OK);
  EXPECT_EQ(size, 2500);
  struct Case {
    int block;
    int blockSize;
    int status;
    int length;
  };
  // Block n starts at (n-1)*blockSize, counting from 1. Block 3 of 1024 starts at 2048 and holds
  // 2500-2048 = 452 bytes. Block 4 would start at 3072, past the end. Block 2 of 2500 starts
  // exactly at the end and is refused. Block 0 is an argument error.
  const Case cases[] = {
      {1, 1024, VYK_OK, 1024},     {3, 1024, VYK_OK, 452},  {4, 1024, VYK_ERR_BLOCK, 0},    {1, 2500, VYK_OK, 2500},
      {2, 2500, VYK_ERR_BLOCK, 0}, {2, 1250, VYK_OK, 1250}, {0, 1024, VYK_ERR_ARGUMENT, 0},
  };
  std::vector<char> buf(4096);
  for (const Case& c : cases) {
    int len = -1;
    EXPECT_EQ(VykGetBlobBlock(cur, c.block, c.blockSize, buf.data(), &len), c.status) << c.block << "/" << c.blockSize;
    if (c.status != VYK_OK) continue;
    EXPECT_EQ(len, c.length);
    size_t offset = static_cast<size_t>(c.block - 1) * static_cast<size_t>(c.blockSize);
    EXPECT_EQ(std::memcmp(buf.data(), data.data() + offset, static_cast<size_t>(len)), 0);
  }
  VykCursor title = nullptr;
  VykSetCursor(&title, back, 2, 0, 0);
  EXPECT_EQ(VykGetBlobSize(title, &size), VYK_ERR_FIELD_TYPE);
  VykDeleteCursor(&title);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&back);
}

// A blob of size 0 has no block 1, since it would start at the end.
TEST_F(NorbItemTest, EmptyBlobHasNoFirstBlock) {
  VykRecord rec = newRecord("E");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 4, 0, 0), VYK_OK);
  char buf[16];
  int len = 0;
  EXPECT_EQ(VykGetBlobBlock(cur, 1, 16, buf, &len), VYK_ERR_BLOCK);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);
}

}  // namespace
}  // namespace norbrtltest
