// Large values: stored apart from the keyed rows, read when asked, written
// only when changed; stores of the earlier format are migrated on open.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace norbrtltest {
namespace {

// Writes large items, texts and blobs through the library and checks them two ways: by reading
// them back, whole or in pieces, and by counting rows in the large_values table and the items rows
// that point at it. pattern builds reproducible content in which byte i is (i * 7 + seed * 13) %
// 251, so seed 1 starts 13, 20, 27 and different seeds give different bytes. NorbLargeTest adds
// query, which reads one number straight from store.store over a read-only SQLite connection. It
// also adds load and wholeItem for reopening records by name and reading items of any length.
// Several tests use two controls on one record to check what a reader sees after a writer has
// changed it.
std::string pattern(size_t n, int seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) % 251);
  return out;
}

class NorbLargeTest : public StoreTest {
protected:
  // One number from the store file itself.
  long long query(const std::string& sql) {
    sqlite3* db = nullptr;
    long long value = -1;
    // The file is opened read-only, apart from the library's own connection. The result is -1 if
    // the file cannot be opened, the statement fails, or no row comes back.
    if (sqlite3_open_v2((storeDir() + "/store.store").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
  }

  // Unlike newRecord, this needs the name to exist already. The number VykCheckRecordName reports
  // is then used to load the record in the given mode.
  VykRecord load(const std::string& name, int mode) {
    VykRecord rec = nullptr;
    VykCreateRecordControl(&rec);
    VykSetBase(rec, "STORE", mode);
    int number = 0;
    EXPECT_EQ(VykCheckRecordName(rec, name.c_str(), &number), VYK_NAME_EXISTS);
    EXPECT_EQ(VykGetRecordInBase(rec, number), VYK_OK);
    return rec;
  }

  std::string wholeItem(VykRecord rec, int field, int index) {
    VykCursor cur = nullptr;
    VykSetCursor(&cur, rec, field, 0, index);
    int size = -1;
    VykFieldInfo(cur, 1, &size);
    // The buffer is one byte longer than the size reported for the item and is cut back to the
    // length VykGetItem returns. Items of any length therefore come back whole, unlike with
    // getItem's fixed 1024 bytes.
    std::string out(static_cast<size_t>(size) + 1, '\0');
    int len = static_cast<int>(out.size());
    int status = VykGetItem(cur, out.data(), &len);
    VykDeleteCursor(&cur);
    // A failed read becomes "<status N>", which tests compare against directly, as with
    // VYK_ERR_RECORD_CHANGED below.
    if (status != VYK_OK) return "<status " + std::to_string(status) + ">";
    out.resize(static_cast<size_t>(len));
    return out;
  }
};

TEST_F(NorbLargeTest, LargeItemsTextsAndBlobsReadBackWhole) {
  // Three values far over 1024 bytes: a 300019-byte item that starts with a CRLF line, a
  // 200000-byte text and a 1500000-byte blob. The item "small" is the one that stays inline.
  const std::string item = "first line\r\nsecond " + pattern(300000, 1);
  const std::string body = pattern(200000, 2);
  const std::string blob = pattern(1500000, 3);
  VykRecord rec = newRecord("BIG");
  putItem(rec, 2, 1, item);
  putItem(rec, 2, 2, "small");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 3, 0, 0), VYK_OK);
  ASSERT_EQ(VykPutFieldInfo(cur, static_cast<int>(body.size()), body.data()), VYK_OK);
  ASSERT_EQ(VykSetCursor(&cur, rec, 4, 0, 0), VYK_OK);
  ASSERT_EQ(VykPutBlobBlock(cur, static_cast<int>(blob.size()), blob.data()), VYK_OK);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);
  // There is one large value for each of the three big ones. The second query expects no item of
  // 1024 bytes or more to be kept inline.
  EXPECT_EQ(query("SELECT count(*) FROM large_values"), 3);
  EXPECT_EQ(query("SELECT count(*) FROM items WHERE large IS NULL AND size >= 1024"), 0);

  rec = load("BIG", VYK_MODE_READ);
  EXPECT_EQ(wholeItem(rec, 2, 1), item);
  EXPECT_EQ(getItem(rec, 2, 2), "small");
  ASSERT_EQ(VykSetCursor(&cur, rec, 2, 0, 1), VYK_OK);
  char line[16];
  int len = 0;
  // With a limit of 10, VykGetLine returns 1 and gives exactly first line, without the CRLF.
  EXPECT_EQ(VykGetLine(cur, line, &len, 10), 1);
  EXPECT_STREQ(line, "first line");
  char cut[8];
  len = sizeof cut;
  // An 8-byte buffer is too small. The call reports VYK_TRUNCATED and still delivers the first 7
  // bytes.
  EXPECT_EQ(VykGetItem(cur, cut, &len), VYK_TRUNCATED);
  EXPECT_EQ(std::string(cut, static_cast<size_t>(len)), item.substr(0, 7));

  ASSERT_EQ(VykSetCursor(&cur, rec, 3, 0, 0), VYK_OK);
  int size = 0;
  ASSERT_EQ(VykFieldInfo(cur, 1, &size), VYK_OK);
  EXPECT_EQ(size, static_cast<int>(body.size()));
  char* text = nullptr;
  int32_t* hits = nullptr;
  int hitCount = 0;
  // The whole 200000-byte text comes back in one buffer with its hit list, which the caller frees
  // with VykDeallocate.
  ASSERT_EQ(VykGetFieldInfo(cur, &text, &size, &hits, &hitCount), VYK_OK);
  EXPECT_EQ(std::string(text, static_cast<size_t>(size)), body);
  VykDeallocate(hits);

  ASSERT_EQ(VykSetCursor(&cur, rec, 4, 0, 0), VYK_OK);
  ASSERT_EQ(VykGetBlobSize(cur, &size), VYK_OK);
  EXPECT_EQ(size, static_cast<int>(blob.size()));
  std::vector<char> block(65536);
  for (int number : {1, 12, 23}) {  // 23 is the short last block
    ASSERT_EQ(VykGetBlobBlock(cur, number, 65536, block.data(), &len), VYK_OK) << number;
    // Blocks are numbered from 1 and each holds 65536 bytes. 1500000 bytes make 22 full blocks and
    // a 23rd of 1500000 - 22 * 65536 = 58208 bytes, which the min below works out.
    size_t offset = static_cast<size_t>(number - 1) * 65536;
    ASSERT_EQ(static_cast<size_t>(len), std::min<size_t>(65536, blob.size() - offset));
    EXPECT_EQ(std::memcmp(block.data(), blob.data() + offset, static_cast<size_t>(len)), 0) << number;
  }
  // Block 24 lies past the end and is refused.
  EXPECT_EQ(VykGetBlobBlock(cur, 24, 65536, block.data(), &len), VYK_ERR_BLOCK);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);
}

TEST_F(NorbLargeTest, OnlyChangedValuesAreWrittenAndDroppedOnesFreed) {
  VykRecord rec = newRecord("R");
  // Three large values: a 50000-byte title, then two parts, each begun with part 0, holding 40000
  // and 30000 bytes in field 5.
  putItem(rec, 2, 1, pattern(50000, 4));
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetRecordPart(&cur, rec, 0), VYK_OK);
  putItem(rec, 5, 1, pattern(40000, 5));
  ASSERT_EQ(VykSetRecordPart(&cur, rec, 0), VYK_OK);
  putItem(rec, 5, 1, pattern(30000, 6));
  VykDeleteCursor(&cur);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);
  // The id of the title's large value is kept so the test can later tell whether it stayed or was
  // freed.
  const long long titleId = query("SELECT large FROM items WHERE field = 2");
  ASSERT_GT(titleId, 0);

  // A small change leaves the large values where they are.
  rec = load("R", VYK_MODE_UPDATE);
  // Neither change touches a large item, so the title keeps its id and the count stays at 3.
  putItem(rec, 9, 1, "small change");
  putItem(rec, 2, 2, "second title");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  EXPECT_EQ(query("SELECT large FROM items WHERE field = 2 AND idx = 1"), titleId);
  EXPECT_EQ(query("SELECT count(*) FROM large_values"), 3);

  // Replacing one frees the old; deleting part 1 frees its value and
  // moves part 2 down.
  putItem(rec, 2, 1, pattern(60000, 7));
  // Part 1, which holds the 40000-byte value, is selected and deleted. The title above also
  // replaces 50000 bytes with 60000. Two old values go and one new value comes, so the count falls
  // from 3 to 2.
  ASSERT_EQ(VykSetRecordPart(nullptr, rec, 1), VYK_OK);
  ASSERT_EQ(VykDeleteRecordPart(rec, 1), VYK_OK);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  EXPECT_EQ(query("SELECT count(*) FROM large_values"), 2);
  // The id saved earlier no longer exists in large_values.
  EXPECT_EQ(query("SELECT count(*) FROM large_values WHERE id = " + std::to_string(titleId)), 0);
  VykDeleteRecordControl(&rec);

  rec = load("R", VYK_MODE_UPDATE);
  EXPECT_EQ(wholeItem(rec, 2, 1), pattern(60000, 7));
  EXPECT_EQ(getItem(rec, 9, 1), "small change");
  int parts = 0;
  VykPartCount(rec, &parts);
  // Only the part with the 30000-byte value is left, now as part 1.
  EXPECT_EQ(parts, 1);
  ASSERT_EQ(VykSetRecordPart(nullptr, rec, 1), VYK_OK);
  EXPECT_EQ(wholeItem(rec, 5, 1), pattern(30000, 6));
  VykDeleteRecordControl(&rec);

  // A copy owns copies: deleting the original keeps it whole.
  rec = load("R", VYK_MODE_UPDATE);
  int oldNumber = 0;
  VykRecordInfo(rec, 1, nullptr, nullptr, &oldNumber);
  // The loaded control is switched to VYK_MODE_MOVE and renamed R2. The original is then deleted
  // by the number read before the switch.
  ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_MOVE), VYK_OK);
  putItem(rec, 1, 1, "R2");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);
  VykRecord del = nullptr;
  VykCreateRecordControl(&del);
  VykSetBase(del, "STORE", VYK_MODE_DELETE);
  ASSERT_EQ(VykGetRecordInBase(del, oldNumber), VYK_OK);
  ASSERT_EQ(VykDeleteRecordInBase(del), VYK_OK);
  VykDeleteRecordControl(&del);
  // A count of 2 is just what R2's own title and part value need, and both still read back whole.
  EXPECT_EQ(query("SELECT count(*) FROM large_values"), 2);
  rec = load("R2", VYK_MODE_READ);
  EXPECT_EQ(wholeItem(rec, 2, 1), pattern(60000, 7));
  ASSERT_EQ(VykSetRecordPart(nullptr, rec, 1), VYK_OK);
  EXPECT_EQ(wholeItem(rec, 5, 1), pattern(30000, 6));
  VykDeleteRecordControl(&rec);
}

TEST_F(NorbLargeTest, PartEditsAfterALoadKeepEachValueWithItsPart) {
  struct Case {
    std::vector<int> deleted;  // part numbers as they are when deleted
    bool addOne;
    std::vector<std::string> expected;
  };
  // Each record starts with parts A, B and C, each holding a 3000-byte value. Deletions use the
  // numbering left by earlier ones: {1, 2} deletes A and then C, which is part 2 by then, leaving
  // B. {1, 1, 1} deletes all three before D is added.
  const Case cases[] = {
      {{2}, true, {"A", "C", "D"}},     {{1, 2}, false, {"B"}},   {{3}, true, {"A", "B", "D"}},
      {{}, true, {"A", "B", "C", "D"}}, {{1, 1, 1}, true, {"D"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "P" + std::to_string(++n);
    VykRecord rec = newRecord(name);
    for (const char* id : {"A", "B", "C"}) {
      ASSERT_EQ(VykSetRecordPart(nullptr, rec, 0), VYK_OK);
      putItem(rec, 5, 1, id);
      // The seed is the id letter, so each part's large value differs from the others and can
      // match only its own part.
      putItem(rec, 5, 2, pattern(3000, id[0]));
    }
    ASSERT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);

    // The edits are made on a record loaded from the store, not on the control that built it.
    rec = load(name, VYK_MODE_UPDATE);
    for (int part : c.deleted) {
      ASSERT_EQ(VykSetRecordPart(nullptr, rec, part), VYK_OK);
      ASSERT_EQ(VykDeleteRecordPart(rec, 1), VYK_OK);
    }
    if (c.addOne) {
      ASSERT_EQ(VykSetRecordPart(nullptr, rec, 0), VYK_OK);
      putItem(rec, 5, 1, "D");
      putItem(rec, 5, 2, pattern(3000, 'D'));
    }
    ASSERT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);

    rec = load(name, VYK_MODE_READ);
    int parts = 0;
    VykPartCount(rec, &parts);
    ASSERT_EQ(parts, static_cast<int>(c.expected.size())) << name;
    for (int p = 1; p <= parts; ++p) {
      ASSERT_EQ(VykSetRecordPart(nullptr, rec, p), VYK_OK);
      const std::string& id = c.expected[static_cast<size_t>(p) - 1];
      EXPECT_EQ(getItem(rec, 5, 1), id) << name << " part " << p;
      EXPECT_EQ(wholeItem(rec, 5, 2), pattern(3000, id[0])) << name << " part " << p;
    }
    VykDeleteRecordControl(&rec);
  }
  // Every value left is named by a row, and every row's value exists.
  EXPECT_EQ(
      query("SELECT count(*) FROM large_values WHERE id NOT IN (SELECT large FROM items WHERE large IS NOT NULL)"), 0);
  // Together with the query above, this requires the values and the rows that name them to match
  // exactly, with none left over on either side.
  EXPECT_EQ(query("SELECT count(*) FROM items WHERE large IS NOT NULL AND large NOT IN (SELECT id FROM large_values)"),
            0);
  // One value per part left: 3 + 1 + 3 + 4 + 1 makes 12 across the five records.
  EXPECT_EQ(query("SELECT count(*) FROM large_values"), 3 + 1 + 3 + 4 + 1);  // the parts kept
}

TEST_F(NorbLargeTest, AValueReplacedSinceTheLoadIsNotReadInItsPlace) {
  VykRecord rec = newRecord("R");
  putItem(rec, 2, 1, pattern(5000, 8));
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);
  // reader is loaded before writer changes anything.
  VykRecord reader = load("R", VYK_MODE_READ);
  VykRecord writer = load("R", VYK_MODE_UPDATE);
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, writer, 2, 0, 0), VYK_OK);
  ASSERT_EQ(VykDeleteItem(cur), VYK_OK);  // frees the newest id for reuse
  ASSERT_EQ(VykPutRecord(writer), VYK_OK);
  // The new 5000-byte title is written after the old value was freed, so it may take the freed id.
  putItem(writer, 2, 1, pattern(5000, 9));
  ASSERT_EQ(VykPutRecord(writer), VYK_OK);
  VykDeleteCursor(&cur);

  // reader must not return the new value in place of the old one. Both a whole read and a line
  // read report VYK_ERR_RECORD_CHANGED.
  EXPECT_EQ(wholeItem(reader, 2, 1), "<status " + std::to_string(VYK_ERR_RECORD_CHANGED) + ">");
  ASSERT_EQ(VykSetCursor(&cur, reader, 2, 0, 1), VYK_OK);
  char line[8];
  int len = 0;
  EXPECT_EQ(VykGetLine(cur, line, &len, 4), VYK_ERR_RECORD_CHANGED);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&reader);
  // Loading again gives the new content.
  reader = load("R", VYK_MODE_READ);
  EXPECT_EQ(wholeItem(reader, 2, 1), pattern(5000, 9));
  VykDeleteRecordControl(&reader);
  VykDeleteRecordControl(&writer);
}

TEST_F(NorbLargeTest, ABlobReadInBlocksStaysWholeWhileOthersWrite) {
  const std::string blob = pattern(300000, 4);
  VykRecord rec = newRecord("B");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 4, 0, 0), VYK_OK);
  ASSERT_EQ(VykPutBlobBlock(cur, static_cast<int>(blob.size()), blob.data()), VYK_OK);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);

  VykRecord reader = load("B", VYK_MODE_READ);
  ASSERT_EQ(VykSetCursor(&cur, reader, 4, 0, 0), VYK_OK);
  std::string read;
  // Blocks of 100000 bytes split the 300000-byte blob into exactly three.
  std::vector<char> block(100000);
  int len = 0;
  ASSERT_EQ(VykGetBlobBlock(cur, 1, 100000, block.data(), &len), VYK_OK);
  read.append(block.data(), static_cast<size_t>(len));
  // Another control replaces the blob in the middle of the read.
  VykRecord writer = load("B", VYK_MODE_UPDATE);
  VykCursor w = nullptr;
  ASSERT_EQ(VykSetCursor(&w, writer, 4, 0, 0), VYK_OK);
  ASSERT_EQ(VykDeleteItem(w), VYK_OK);
  // The replacement is a 5000-byte blob, which fits in a single block.
  ASSERT_EQ(VykPutBlobBlock(w, 5000, pattern(5000, 5).data()), VYK_OK);
  ASSERT_EQ(VykPutRecord(writer), VYK_OK);
  VykDeleteCursor(&w);
  VykDeleteRecordControl(&writer);
  // The read goes on with the value it began, block after block.
  for (int number = 2; number <= 3; ++number) {
    ASSERT_EQ(VykGetBlobBlock(cur, number, 100000, block.data(), &len), VYK_OK) << number;
    read.append(block.data(), static_cast<size_t>(len));
  }
  // Blocks 2 and 3, read after the replacement, still join with block 1 into the original 300000
  // bytes.
  EXPECT_EQ(read, blob);
  // A fresh load sees the new value; the old one is gone for a new read.
  VykRecord fresh = load("B", VYK_MODE_READ);
  VykCursor f = nullptr;
  ASSERT_EQ(VykSetCursor(&f, fresh, 4, 0, 0), VYK_OK);
  ASSERT_EQ(VykGetBlobBlock(f, 1, 100000, block.data(), &len), VYK_OK);
  EXPECT_EQ(std::string(block.data(), static_cast<size_t>(len)), pattern(5000, 5));
  // Going back to block 1 on the old cursor is refused, while the fresh load reads the 5000 new
  // bytes.
  EXPECT_EQ(VykGetBlobBlock(cur, 1, 100000, block.data(), &len), VYK_ERR_RECORD_CHANGED);
  VykDeleteCursor(&f);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&fresh);
  VykDeleteRecordControl(&reader);
}

// The layout stores had before values were kept apart.
const char* const kFormat1 =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE design_fields(number INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " type INTEGER NOT NULL, flags INTEGER NOT NULL, indexed INTEGER NOT NULL);"
    "CREATE TABLE design_properties(number INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE records(number INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,"
    " parts INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE items(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
    " idx INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY(record, part, field, idx)) WITHOUT ROWID;"
    "CREATE TABLE texts(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
    " body BLOB NOT NULL, PRIMARY KEY(record, part, field)) WITHOUT ROWID;"
    "CREATE TABLE blobs(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
    " data BLOB NOT NULL, PRIMARY KEY(record, part, field)) WITHOUT ROWID;"
    "CREATE TABLE terms(field INTEGER NOT NULL, value BLOB NOT NULL, record INTEGER NOT NULL);"
    "CREATE INDEX terms_by_value ON terms(field, value);"
    "CREATE INDEX terms_by_record ON terms(record);"
    "CREATE TABLE index_requests(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, text TEXT NOT NULL,"
    " requested TEXT NOT NULL);"
    "INSERT INTO meta VALUES('name', 'Old');"
    "INSERT INTO design_fields VALUES(1, 'NAME', 2, 32, 1), (2, 'TITLE', 2, 0, 1), (3, 'BODY', 1, 32, 1),"
    " (4, 'DATA', 14, 0, 1), (5, 'VID', 2, 4, 1);"
    "INSERT INTO design_properties VALUES(3, 1);"
    "INSERT INTO records VALUES(1, 'OLD1', 1, 1);"
    "INSERT INTO items VALUES(1, 0, 1, 1, CAST('OLD1' AS BLOB)), (1, 0, 2, 1, CAST('old title' AS BLOB)),"
    " (1, 0, 2, 2, zeroblob(5000)), (1, 1, 5, 1, CAST('in part' AS BLOB));"
    "INSERT INTO texts VALUES(1, 0, 3, CAST('old body' AS BLOB));"
    "INSERT INTO blobs VALUES(1, 0, 4, zeroblob(3000));"
    "INSERT INTO terms VALUES(2, CAST('old title' AS BLOB), 1);";

TEST_F(NorbLargeTest, EarlierStoresAreMigratedOnOpenAndUnknownFormatsRefused) {
  for (const char* name : {"old", "future"}) {
    sqlite3* db = nullptr;
    // Both files get the earlier layout. future also gets a meta format of 9, while old has no
    // format entry at all.
    ASSERT_EQ(sqlite3_open((storeDir() + "/" + name + ".store").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kFormat1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (std::string(name) == "future")
      sqlite3_exec(db, "INSERT INTO meta VALUES('format', '9')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  VykRecord rec = nullptr;
  VykCreateRecordControl(&rec);
  // A store of a format the library does not accept is refused when a control binds to it.
  // VykMessage's text for that code mentions the format.
  EXPECT_EQ(VykSetBase(rec, "FUTURE", VYK_MODE_READ), VYK_ERR_STORE_FORMAT);
  char text[128];
  int len = sizeof text;
  ASSERT_EQ(VykMessage(VYK_ERR_STORE_FORMAT, text, &len), VYK_OK);
  EXPECT_NE(std::string(text).find("format"), std::string::npos);

  // After binding old in update mode, the items, the 8-byte text and the 3000-byte blob from the
  // earlier items, texts and blobs tables all read back.
  ASSERT_EQ(VykSetBase(rec, "OLD", VYK_MODE_UPDATE), VYK_OK);
  ASSERT_EQ(VykGetRecordInBase(rec, 1), VYK_OK);
  EXPECT_EQ(getItem(rec, 2, 1), "old title");
  // The 5000-byte zeroblob sat inline in the earlier layout and must come back as 5000 zero bytes.
  EXPECT_EQ(wholeItem(rec, 2, 2), std::string(5000, '\0'));
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 3, 0, 0), VYK_OK);
  int size = 0;
  ASSERT_EQ(VykFieldInfo(cur, 1, &size), VYK_OK);
  EXPECT_EQ(size, 8);
  ASSERT_EQ(VykSetCursor(&cur, rec, 4, 0, 0), VYK_OK);
  ASSERT_EQ(VykGetBlobSize(cur, &size), VYK_OK);
  EXPECT_EQ(size, 3000);
  VykDeleteCursor(&cur);
  ASSERT_EQ(VykSetRecordPart(nullptr, rec, 1), VYK_OK);
  EXPECT_EQ(getItem(rec, 5, 1), "in part");
  // Writing to the record must also work after the migration.
  putItem(rec, 2, 1, "new title");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);

  int set = 0;
  ASSERT_EQ(run("OPN OLD"), VYK_OK);
  ASSERT_EQ(VykIndex("OLD", -17), VYK_OK);
  // After VykIndex, a search for the changed title gives one hit.
  ASSERT_EQ(run("FIN TITLE=\"new title\"", &set), VYK_OK);
  EXPECT_EQ(hitsOf(set), 1);
}

}  // namespace
}  // namespace norbrtltest
