// Record controls: names, modes, put/get/delete and parts.
#include <sqlite3.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "record_dump.h"

namespace norbrtltest {
namespace {

using NorbRecordTest = StoreTest;

// Puts a record with one item, drops the control, then finds the record again by name through a
// fresh read-mode control bound with a lower-case store name.
TEST_F(NorbRecordTest, PutThenReadBackByName) {
  VykRecord rec = newRecord("R1");
  putItem(rec, 2, 1, "hello");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  // Dropping the control before reading means the check below sees what the store kept, not what
  // this control held.
  VykDeleteRecordControl(&rec);

  VykRecord again = nullptr;
  VykCreateRecordControl(&again);
  ASSERT_EQ(VykSetBase(again, "store", VYK_MODE_READ), VYK_OK);  // store names ignore case
  int number = 0;
  // VykCheckRecordName answers VYK_NAME_EXISTS for a taken name and writes that record's number
  // through the pointer; the number is what VykGetRecordInBase takes.
  ASSERT_EQ(VykCheckRecordName(again, "R1", &number), VYK_NAME_EXISTS);
  ASSERT_GT(number, 0);
  ASSERT_EQ(VykGetRecordInBase(again, number), VYK_OK);
  EXPECT_EQ(getItem(again, 2, 1), "hello");
  EXPECT_EQ(getItem(again, 1, 1), "R1");  // the record-name field holds the name
  VykDeleteRecordControl(&again);
}

// A record's rows are written many to a statement: every item of a long
// field comes back in its place, after the first put and after an update.
TEST_F(NorbRecordTest, ManyItemsComeBackInTheirPlaces) {
  // Each text carries its round, e.g. item(40, "second") gives "second item 40", so the check can
  // tell which put wrote each place.
  auto item = [](int i, const char* round) { return std::string(round) + " item " + std::to_string(i); };
  // Opens its own update-mode control on LONG and reads count + 1 items of field 2, so the slot
  // one past the last is captured as well; the ASSERTs only leave this lambda, which is why the
  // caller wraps it in ASSERT_NO_FATAL_FAILURE.
  auto readAll = [&](int count, std::vector<std::string>& out) {
    VykRecord rec = nullptr;
    VykCreateRecordControl(&rec);
    ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_UPDATE), VYK_OK);
    int number = 0;
    ASSERT_EQ(VykCheckRecordName(rec, "LONG", &number), VYK_NAME_EXISTS);
    ASSERT_EQ(VykGetRecordInBase(rec, number), VYK_OK);
    out.clear();
    for (int i = 1; i <= count + 1; ++i) out.push_back(getItem(rec, 2, i));
    VykDeleteRecordControl(&rec);
  };
  VykRecord rec = newRecord("LONG");
  for (int i = 1; i <= 70; ++i) putItem(rec, 2, i, item(i, "first"));
  // Field 9 holds an item too, so field 2's items are not the record's only rows.
  putItem(rec, 9, 1, "word");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  // The same control updates: one item changed, five added.
  putItem(rec, 2, 40, item(40, "second"));
  for (int i = 71; i <= 75; ++i) putItem(rec, 2, i, item(i, "second"));
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);

  std::vector<std::string> stored;
  ASSERT_NO_FATAL_FAILURE(readAll(75, stored));
  for (int i = 1; i <= 75; ++i) {
    // Expected: places 40 and 71 to 75 come from the second round, every other place from the
    // first.
    EXPECT_EQ(stored[i - 1], item(i, i == 40 || i > 70 ? "second" : "first")) << i;
  }
  // rfind with position 0 only matches at the start, so this checks that the item past the last
  // comes back as text beginning with '<'.
  EXPECT_NE(stored[75].rfind("<", 0), std::string::npos);  // nothing behind the last
}

// Head fields of every record in one pass: each set of fields asked for gets
// its own answer, whichever sets were asked for before in the session.
TEST_F(NorbRecordTest, HeadFieldsComeBackForEverySetAskedFor) {
  // B's field 9 is long enough to be kept apart from the record's rows.
  const std::string longNine = "B-nine" + std::string(3000, 'n');
  // Stores A and B with field 2 "<name>-two" and field 9 "<name>-nine", except that B's field 9 is
  // "B-nine" plus 3000 'n's.
  for (const char* name : {"A", "B"}) {
    VykRecord rec = newRecord(name);
    putItem(rec, 2, 1, std::string(name) + "-two");
    putItem(rec, 9, 1, name[0] == 'B' ? longNine : std::string(name) + "-nine");
    ASSERT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);
  }
  // Asks for the given fields of every record; the callback joins one record's values with '|' in
  // the order the fields were asked for, writing '-' where a value is null.
  auto read = [](std::vector<int> fields) {
    std::vector<std::string> rows;
    auto collect = [](void* user, int, const char* const* values, const int* lengths) {
      // The callback's int is not a field count, so the count travels in the user pointer
      // alongside the output vector.
      auto* out = static_cast<std::pair<size_t, std::vector<std::string>*>*>(user);
      std::string row;
      for (size_t n = 0; n < out->first; ++n) {
        // Values are built with their given lengths rather than read up to a NUL.
        row += (n > 0 ? "|" : "") + (values[n] != nullptr ? std::string(values[n], lengths[n]) : "-");
      }
      out->second->push_back(row);
      return 0;
    };
    std::pair<size_t, std::vector<std::string>*> user{fields.size(), &rows};
    EXPECT_EQ(VykReadHeadFields("STORE", fields.data(), static_cast<int>(fields.size()), collect, &user), VYK_OK);
    return rows;
  };
  // The second round asks the same three sets again after all of them have been asked once, so an
  // answer shaped by an earlier set would show here.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(read({2}), (std::vector<std::string>{"A-two", "B-two"}));
    EXPECT_EQ(read({9, 2}), (std::vector<std::string>{"A-nine|A-two", longNine + "|B-two"}));
    // Field 5 was never stored, so its value comes back null and shows as '-'; {9, 2} shows that
    // answers follow the asked order, not field order.
    EXPECT_EQ(read({2, 9, 5}), (std::vector<std::string>{"A-two|A-nine|-", "B-two|" + longNine + "|-"}));
  }
}

// A store large enough to be read in ranges side by side: every record
// once, in record order, with its values, a long one and a missing one too;
// records deleted from the middle leave no trace.
TEST_F(NorbRecordTest, HeadFieldsOfALargeStoreComeInRecordOrder) {
  // Records N0 to N4999: N4321's field 2 is "long-" plus 3000 'x's, and every record whose index
  // is a multiple of 7 has no field 9.
  const int kRecords = 5000;
  auto value = [](int i) { return i == 4321 ? "long-" + std::string(3000, 'x') : "v" + std::to_string(i); };
  for (int i = 0; i < kRecords; ++i) {
    VykRecord rec = newRecord("N" + std::to_string(i));
    putItem(rec, 2, 1, value(i));
    if (i % 7 != 0) putItem(rec, 9, 1, "nine");
    ASSERT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);
  }
  // Deletes one record on its own and two neighbours, N2500 and N2501.
  for (int i : {100, 2500, 2501}) {
    VykRecord rec = nullptr;
    VykCreateRecordControl(&rec);
    ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_DELETE), VYK_OK);
    int number = 0;
    ASSERT_EQ(VykCheckRecordName(rec, ("N" + std::to_string(i)).c_str(), &number), VYK_NAME_EXISTS);
    ASSERT_EQ(VykGetRecordInBase(rec, number), VYK_OK);
    ASSERT_EQ(VykDeleteRecordInBase(rec), VYK_OK);
    VykDeleteRecordControl(&rec);
  }
  struct Seen {
    std::vector<int> records;
    std::vector<std::string> rows;
  } seen;
  auto collect = [](void* user, int record, const char* const* values, const int* lengths) {
    auto* out = static_cast<Seen*>(user);
    out->records.push_back(record);
    std::string row = values[0] != nullptr ? std::string(values[0], lengths[0]) : "-";
    // Field 9 is read as a NUL-terminated string, with no length, to check that values also end in
    // a NUL.
    row += values[1] != nullptr ? "|" + std::string(values[1]) : "|-";  // NUL-terminated too
    out->rows.push_back(row);
    return 0;
  };
  const int fields[] = {2, 9};
  ASSERT_EQ(VykReadHeadFields("STORE", fields, 2, collect, &seen), VYK_OK);
  // 5000 records less the 3 deleted gives 4997 rows.
  ASSERT_EQ(seen.rows.size(), static_cast<size_t>(kRecords - 3));
  EXPECT_TRUE(std::is_sorted(seen.records.begin(), seen.records.end()));
  // Sorted with no equal neighbours means strictly increasing record numbers, so each record is
  // handed over once.
  EXPECT_EQ(std::adjacent_find(seen.records.begin(), seen.records.end()), seen.records.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kRecords; ++i) {
    if (i == 100 || i == 2500 || i == 2501) continue;
    // Rows are expected in put order; together with the sorted record numbers this requires
    // numbers to rise with put order.
    expected.push_back(value(i) + (i % 7 != 0 ? "|nine" : "|-"));
  }
  EXPECT_EQ(seen.rows, expected);

  // The records of one key, many enough for ranges side by side too.
  Seen keyed;
  // Keyed read of field 9 equal to "nine", length 4, with the same two fields and callback as the
  // full read.
  ASSERT_EQ(VykReadHeadFieldsWhere("STORE", 9, "nine", 4, fields, 2, collect, &keyed), VYK_OK);
  // Keeps only the rows of records that have field 9, i.e. those whose index is not a multiple of
  // 7.
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](const std::string& row) { return row.find("|nine") == std::string::npos; }),
                 expected.end());
  EXPECT_EQ(keyed.rows, expected);
  EXPECT_TRUE(std::is_sorted(keyed.records.begin(), keyed.records.end()));
}

// A keyed read gives the records whose subfield 1 of the key field holds
// exactly the key, whatever else holds it, and makes the field's index the
// first time (a store made before has none); a store that cannot take the
// index is read right without it.
TEST_F(NorbRecordTest, HeadFieldsOfOneKeyComeFromItsRecordsAlone) {
  // longKey is 2004 characters; nearLongKey has the same length and differs only in its last
  // character, so a match on length or prefix alone would return H.
  const std::string longKey = "key-" + std::string(2000, 'k');  // kept apart from its row
  const std::string nearLongKey = longKey.substr(0, longKey.size() - 1) + "j";
  const std::string longTwo = "two-" + std::string(3000, 't');
  // E holds "docs" only as its second item of field 9, F has no field 9 but "docs" in field 2, and
  // G differs from A only in case.
  struct Stored {
    const char* name;
    std::vector<std::string> nine;  // items of field 9
    std::string two;
  } stored[] = {{"A", {"docs"}, "A-two"},  {"B", {"docs2"}, "B-two"}, {"C", {"docs"}, longTwo},
                {"D", {longKey}, "D-two"}, {"E", {"x", "docs"}, "E"}, {"F", {}, "docs"},
                {"G", {"DOCS"}, "G-two"},  {"H", {nearLongKey}, "H"}};
  for (const Stored& s : stored) {
    VykRecord rec = newRecord(s.name);
    putItem(rec, 2, 1, s.two);
    for (size_t i = 0; i < s.nine.size(); ++i) putItem(rec, 9, static_cast<int>(i + 1), s.nine[i]);
    ASSERT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);
  }
  auto read = [](int keyField, const std::string& key) {
    std::vector<std::string> rows;
    auto collect = [](void* user, int, const char* const* values, const int* lengths) {
      static_cast<std::vector<std::string>*>(user)->push_back(std::string(values[0], lengths[0]));
      return 0;
    };
    const int fields[] = {2};
    EXPECT_EQ(
        VykReadHeadFieldsWhere("STORE", keyField, key.data(), static_cast<int>(key.size()), fields, 1, collect, &rows),
        VYK_OK);
    return rows;
  };
  // Opens the store file read-only with SQLite and looks in sqlite_master for an index named
  // items_head_<field>; a failed open or prepare counts as not found.
  auto indexed = [&](int field) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2((storeDir() + "/store.store").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      std::string sql =
          "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'items_head_" + std::to_string(field) + "'";
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
        found = sqlite3_step(stmt) == SQLITE_ROW;
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return found;
  };
  using Rows = std::vector<std::string>;
  // No keyed read of field 9 has run yet, so it has no index.
  EXPECT_FALSE(indexed(9));
  const struct {
    std::string key;
    Rows rows;
  } cases[] = {{"docs", {"A-two", longTwo}}, {"docs2", {"B-two"}}, {"doc", {}},
               {longKey, {"D-two"}},         {"DOCS", {"G-two"}},  {"", {}}};
  // Only the first 8 characters of a key are printed on failure, which keeps longKey short in the
  // output.
  for (const auto& c : cases) EXPECT_EQ(read(9, c.key), c.rows) << c.key.substr(0, 8);
  // The keyed reads above left an index on field 9 behind.
  EXPECT_TRUE(indexed(9));

  // A table in the index's place: the read goes through every record.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((storeDir() + "/store.store").c_str(), &db), SQLITE_OK);
  // SQLite tables and indexes share one namespace, so this table keeps an index named items_head_2
  // from being made.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items_head_2(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Only F holds "docs" in field 2, and it must still be found without the index.
  EXPECT_EQ(read(2, "docs"), Rows{"docs"});
  EXPECT_FALSE(indexed(2));

  int user = 0;
  auto none = [](void*, int, const char* const*, const int*) { return 0; };
  const int fields[] = {2};
  // Field 0, a null key and a negative key length are each refused with VYK_ERR_ARGUMENT before
  // any record reaches the callback.
  EXPECT_EQ(VykReadHeadFieldsWhere("STORE", 0, "docs", 4, fields, 1, none, &user), VYK_ERR_ARGUMENT);
  EXPECT_EQ(VykReadHeadFieldsWhere("STORE", 9, nullptr, 0, fields, 1, none, &user), VYK_ERR_ARGUMENT);
  EXPECT_EQ(VykReadHeadFieldsWhere("STORE", 9, "docs", -1, fields, 1, none, &user), VYK_ERR_ARGUMENT);
}

}  // namespace
}  // namespace norbrtltest

namespace norbrtltest {
namespace {

using NorbRecordModeTest = StoreTest;

// Forwards to VykPutRecord and returns its code unchanged.
int storeRecord(VykRecord rec) {
  return VykPutRecord(rec);
}

TEST_F(NorbRecordModeTest, DuplicateNameAndModesAreRefused) {
  VykRecord a = newRecord("SAME");
  ASSERT_EQ(storeRecord(a), VYK_OK);
  // A second new record that claims the same name through its name field.
  VykRecord b = newRecord("OTHER");
  // Field 1 is the record-name field, so writing "SAME" there makes b claim a's name.
  putItem(b, 1, 1, "SAME");
  EXPECT_EQ(VykPutRecord(b), VYK_NAME_EXISTS);
  // VykRetCode reports the same code as the call that just failed.
  EXPECT_EQ(VykRetCode(), VYK_NAME_EXISTS);

  VykRecord reader = nullptr;
  VykCreateRecordControl(&reader);
  ASSERT_EQ(VykSetBase(reader, "STORE", VYK_MODE_READ), VYK_OK);
  int number = 0;
  ASSERT_EQ(VykCheckRecordName(reader, "SAME", &number), VYK_NAME_EXISTS);
  ASSERT_EQ(VykGetRecordInBase(reader, number), VYK_OK);
  VykCursor cur = nullptr;
  // A cursor can be set on a read-mode record, but every change through it or the control is
  // refused with VYK_ERR_MODE.
  ASSERT_EQ(VykSetCursor(&cur, reader, 2, 0, 1), VYK_OK);
  EXPECT_EQ(VykReplaceItem(cur, "x", 1), VYK_ERR_MODE);
  EXPECT_EQ(VykPutRecord(reader), VYK_ERR_MODE);
  EXPECT_EQ(VykDeleteRecordInBase(reader), VYK_ERR_MODE);
  // An empty name is refused as an argument error rather than answered as free or taken.
  EXPECT_EQ(VykCheckRecordName(reader, "", &number), VYK_ERR_ARGUMENT);
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&reader);
  VykDeleteRecordControl(&a);
  VykDeleteRecordControl(&b);
}

TEST_F(NorbRecordModeTest, MovePutWritesCopyAndKeepsOriginal) {
  VykRecord rec = newRecord("OLD");
  putItem(rec, 2, 1, "payload");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  int oldNumber = 0;
  // Query 1 of VykRecordInfo writes the record number into the last argument; the two nulls skip
  // its other outputs.
  ASSERT_EQ(VykRecordInfo(rec, 1, nullptr, nullptr, &oldNumber), VYK_OK);

  ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_MOVE), VYK_OK);  // same store: record kept
  char field[65];
  // len goes in as the buffer size, 65 bytes.
  int len = sizeof field;
  int nameField = 0;
  // Query 3 of VykBaseInfo gives the name of the store's name field in the buffer and its number
  // in nameField.
  ASSERT_EQ(VykBaseInfo("STORE", 3, field, &len, &nameField), VYK_OK);
  EXPECT_STREQ(field, "NAME");
  putItem(rec, nameField, 1, "NEW");
  int dummy = 0;
  ASSERT_EQ(VykCheckRecordName(rec, "NEW", &dummy), VYK_NAME_FREE);
  // In move mode the put writes a copy under the new name and number while OLD stays where it was,
  // as the reads below check.
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  int newNumber = 0;
  VykRecordInfo(rec, 1, nullptr, nullptr, &newNumber);
  EXPECT_GT(newNumber, oldNumber);

  VykRecord check = nullptr;
  VykCreateRecordControl(&check);
  VykSetBase(check, "STORE", VYK_MODE_READ);
  ASSERT_EQ(VykGetRecordInBase(check, oldNumber), VYK_OK);
  EXPECT_EQ(getItem(check, 1, 1), "OLD");
  ASSERT_EQ(VykGetRecordInBase(check, newNumber), VYK_OK);
  EXPECT_EQ(getItem(check, 1, 1), "NEW");
  EXPECT_EQ(getItem(check, 2, 1), "payload");

  // Moving onto a taken name fails and changes nothing.
  putItem(rec, nameField, 1, "OLD");
  EXPECT_EQ(VykPutRecord(rec), VYK_NAME_EXISTS);
  VykDeleteRecordControl(&check);
  VykDeleteRecordControl(&rec);
}

// After a delete the number no longer reads and the name is free, yet the next record with that
// name gets a higher number.
TEST_F(NorbRecordModeTest, DeleteRemovesRecordAndNumbersAreNotReused) {
  VykRecord rec = newRecord("GONE");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  int number = 0;
  VykRecordInfo(rec, 1, nullptr, nullptr, &number);
  VykDeleteRecordControl(&rec);

  VykRecord del = nullptr;
  VykCreateRecordControl(&del);
  ASSERT_EQ(VykSetBase(del, "STORE", VYK_MODE_DELETE), VYK_OK);
  ASSERT_EQ(VykGetRecordInBase(del, number), VYK_OK);
  ASSERT_EQ(VykDeleteRecordInBase(del), VYK_OK);
  EXPECT_EQ(VykGetRecordInBase(del, number), VYK_ERR_NO_RECORD);
  int found = 0;
  EXPECT_EQ(VykCheckRecordName(del, "GONE", &found), VYK_NAME_FREE);
  VykDeleteRecordControl(&del);

  VykRecord next = newRecord("GONE");
  ASSERT_EQ(VykPutRecord(next), VYK_OK);
  int again = 0;
  VykRecordInfo(next, 1, nullptr, nullptr, &again);
  EXPECT_GT(again, number);
  VykDeleteRecordControl(&next);
}

TEST_F(NorbRecordModeTest, StaleHandlesAreRefused) {
  VykRecord rec = newRecord("H");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 2, 0, 1), VYK_OK);
  VykRecord copy = rec;
  // VykDeleteRecordControl nulls the caller's handle, but the copy still holds the old value and
  // every use of it is refused.
  ASSERT_EQ(VykDeleteRecordControl(&rec), VYK_OK);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(VykPutRecord(copy), VYK_ERR_HANDLE);
  EXPECT_EQ(VykReplaceItem(cur, "x", 1), VYK_ERR_HANDLE);
  // A cursor on a deleted control can still be deleted, even though it refuses edits.
  EXPECT_EQ(VykDeleteCursor(&cur), VYK_OK);
  EXPECT_EQ(VykDeleteCursor(&copy), VYK_ERR_HANDLE);
  EXPECT_EQ(VykSetBase(copy, "STORE", 1), VYK_ERR_HANDLE);
}

TEST_F(NorbRecordModeTest, LogoutEndsAccessThroughOpenControls) {
  VykRecord rec = newRecord("L");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 2, 0, 1), VYK_OK);
  // Stopping the session cuts off the control and cursor opened within it.
  ASSERT_EQ(VykStopOrvo(0), VYK_OK);
  EXPECT_EQ(VykPutRecord(rec), VYK_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(VykReplaceItem(cur, "x", 1), VYK_ERR_NOT_LOGGED_IN);
  ASSERT_EQ(VykServerOpenSession("tester"), VYK_OK);
  EXPECT_EQ(VykPutRecord(rec), VYK_ERR_NOT_LOGGED_IN);  // a new session does not revive it
  // Binding again to a store is what makes the old control usable in the new session.
  ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_UPDATE), VYK_OK);
  EXPECT_EQ(VykPutRecord(rec), VYK_ERR_NO_NAME);  // rebound, and empty
  VykDeleteCursor(&cur);
  VykDeleteRecordControl(&rec);
}

TEST_F(NorbRecordModeTest, BindingErrors) {
  VykRecord rec = nullptr;
  VykCreateRecordControl(&rec);
  EXPECT_EQ(VykSetBase(rec, "NOPE", VYK_MODE_READ), VYK_ERR_NO_STORE);
  // A store name with '/' is refused as a bad name, not looked up.
  EXPECT_EQ(VykSetBase(rec, "bad/name", VYK_MODE_READ), VYK_ERR_STORE_NAME);
  // Mode 2 is refused as an argument.
  EXPECT_EQ(VykSetBase(rec, "STORE", 2), VYK_ERR_ARGUMENT);
  // None of the failed binds above left the control bound.
  EXPECT_EQ(VykPutRecord(rec), VYK_ERR_NOT_BOUND);
  ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_UPDATE), VYK_OK);
  EXPECT_EQ(VykPutRecord(rec), VYK_ERR_NO_NAME);  // a new record needs a name
  VykDeleteRecordControl(&rec);
}

using NorbPartTest = StoreTest;

TEST_F(NorbPartTest, PartsAddressFieldsByFlagAndPersist) {
  VykRecord rec = newRecord("P");
  VykCursor cur = nullptr;
  // Selecting 0 opens part 1; VID lives in parts, TITLE in the head.
  ASSERT_EQ(VykSetRecordPart(&cur, rec, 0), VYK_OK);
  putItem(rec, 5, 1, "first");
  putItem(rec, 2, 1, "head title");
  ASSERT_EQ(VykSetRecordPart(&cur, rec, 0), VYK_OK);
  putItem(rec, 5, 1, "second");
  ASSERT_EQ(VykSetCursor(&cur, rec, 5, 0, 1), VYK_OK);
  int part = 0;
  // Query 3 of VykCursorInfo gives the part the cursor is in; the cursor on field 5 lands in the
  // selected part 2.
  ASSERT_EQ(VykCursorInfo(cur, 3, &part), VYK_OK);
  EXPECT_EQ(part, 2);
  // Only parts 1 and 2 exist, so part 3 cannot be selected.
  EXPECT_EQ(VykSetRecordPart(&cur, rec, 3), VYK_ERR_NO_PART);
  ASSERT_EQ(VykSetRecordPart(&cur, rec, 1), VYK_OK);  // moves the cursor too
  VykCursorInfo(cur, 3, &part);
  EXPECT_EQ(part, 1);
  VykDeleteCursor(&cur);
  int count = 0;
  ASSERT_EQ(VykPartCount(rec, &count), VYK_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  int number = 0;
  VykRecordInfo(rec, 1, nullptr, nullptr, &number);
  VykDeleteRecordControl(&rec);

  VykRecord back = nullptr;
  VykCreateRecordControl(&back);
  VykSetBase(back, "STORE", VYK_MODE_UPDATE);
  ASSERT_EQ(VykGetRecordInBase(back, number), VYK_OK);
  ASSERT_EQ(VykPartCount(back, &count), VYK_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(getItem(back, 2, 1), "head title");
  // A null cursor pointer selects the part without moving any cursor.
  ASSERT_EQ(VykSetRecordPart(nullptr, back, 2), VYK_OK);
  EXPECT_EQ(getItem(back, 5, 1), "second");
  EXPECT_EQ(getItem(back, 2, 1), "head title");  // head fields ignore the selection

  // Deleting part 1 moves part 2 down.
  ASSERT_EQ(VykSetRecordPart(nullptr, back, 1), VYK_OK);
  ASSERT_EQ(VykDeleteRecordPart(back, 1), VYK_OK);
  EXPECT_EQ(VykDeleteRecordPart(back, 1), VYK_ERR_NO_PART);  // the head is selected again
  // After the delete the former part 2 is numbered 1.
  ASSERT_EQ(VykSetRecordPart(nullptr, back, 1), VYK_OK);
  EXPECT_EQ(getItem(back, 5, 1), "second");
  ASSERT_EQ(VykPutRecord(back), VYK_OK);
  VykDeleteRecordControl(&back);

  std::ostringstream dump;
  std::string error;
  // The dump of record P through dumpRecords must show one part left and no trace of the deleted
  // part's "first".
  ASSERT_EQ(norbrtl::dumpRecords(storeDir(), "STORE", "P", dump, error), VYK_OK) << error;
  EXPECT_NE(dump.str().find("(1 parts)"), std::string::npos) << dump.str();
  EXPECT_EQ(dump.str().find("first"), std::string::npos) << dump.str();
}

}  // namespace
}  // namespace norbrtltest
