// The scan runs: decisions per item, the item pipeline, the check of stored
// items and single items, with the failures an import must survive.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "connectorbase/connector_api.h"
#include "engine_fixture.h"
#include "record_field.h"
#include "record_name.h"

namespace enginetest {
namespace {

constexpr const char* kT0 = "2024-03-01T10:20:30Z";  // 1709288430
// In epoch seconds this is 1709337600, which is 49170 seconds after kT0.
constexpr const char* kLater = "2024-03-02T00:00:00Z";
// Before kT0, so an item can carry an older time than its stored one.
constexpr const char* kEarlier = "2024-02-01T00:00:00Z";

using testsupport::Holds;
using testsupport::ItemLines;

using RunsTest = EngineTest;

// Each row is scanned twice under one id. The second scan's decision and whether it reloads depend
// on the stored time, the new time and the stored expiry.
TEST_F(RunsTest, ScanDecidesByStoredTimeAndExpiry) {
  struct Row {
    const char* id;
    std::string first;   // attributes of the first scan
    std::string second;  // attributes of the second scan
    const char* line;    // expected in the second scan ("" : none of the decision lines)
    // True when the second scan calls LoadItem and stores "two"; false when the record keeps
    // "one".
    bool processed;
  } rows[] = {
      {"/t/same.txt", std::string("time=") + kT0, std::string("time=") + kT0, "Item has not changed", false},
      {"/t/newer.txt", std::string("time=") + kT0, std::string("time=") + kLater,
       "Item has changed (last updated 2024-03-01 10:20:30 UTC)", true},
      {"/t/expired.txt", std::string("time=") + kT0 + " expiry=2001-01-01T00:00:00Z", std::string("time=") + kT0,
       "Stored version of item has expired", true},
      {"/t/current.txt", std::string("time=") + kT0 + " expiry=2099-01-01T00:00:00Z", std::string("time=") + kT0,
       "Item has neither changed nor expired", false},
      {"/t/restored.txt", std::string("time=") + kT0, std::string("time=") + kEarlier, "", true},
      {"/t/timeless.txt", "", "", "Item has not changed", false},
      // Seconds from the connector stay as they are; an expiry that does not
      // parse counts as none.
      {"/t/seconds.txt", "time=1709288430", "time=1709288430", "Item has not changed", false},
      {"/t/badexpiry.txt", std::string("time=") + kT0 + " expiry=someday",
       std::string("time=") + kT0 + " expiry=someday", "Item has not changed", false},
  };
  // Equal times skip the item, and a later time reloads it, logging the stored time in UTC. A past
  // expiry reloads even with equal times, while a future one skips. An earlier time than stored
  // reloads without any of the four decision lines. No time in either scan compares as unchanged.
  std::string first;
  std::string second;
  for (const Row& row : rows) {
    first += std::string("item id=") + row.id + " content=one " + row.first + "\n";
    second += std::string("item id=") + row.id + " content=two " + row.second + "\n";
  }
  // This id exists only in the second scan, exercising the not-previously-stored path.
  second += "item id=/t/new.txt content=fresh time=" + std::string(kT0) + "\n";
  script(first);
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  // The ISO time is stored as epoch seconds: 2024-03-01T10:20:30Z gives 1709288430.
  EXPECT_EQ(storedTime("/t/same.txt"), "1709288430");

  clearLog();
  script(second);
  // The journal is deleted so calls holds only the second scan's connector calls.
  std::filesystem::remove(dir_->file("journal.txt"));
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  std::string calls = journal();
  for (const Row& row : rows) {
    // Each row must first be found in the registry among the log lines ItemLines ties to its id.
    std::vector<std::string> lines = ItemLines(log_->lines(), row.id);
    EXPECT_TRUE(Holds(lines, "Item found in registry")) << row.id;
    // An empty line marks the earlier-time row, where none of the decision fragments may appear.
    if (row.line[0] != '\0') {
      EXPECT_TRUE(Holds(lines, row.line)) << row.id;
    } else {
      for (const char* decision : {"Item has changed", "Item has not changed", "Stored version", "neither changed"}) {
        EXPECT_FALSE(Holds(lines, decision)) << row.id;
      }
    }
    // The LoadItem call in the journal goes with the stored text: reloaded rows hold "two",
    // skipped rows keep "one".
    EXPECT_EQ(calls.find(std::string("LoadItem ") + row.id + "\n") != std::string::npos, row.processed) << row.id;
    EXPECT_EQ(storedText(row.id), row.processed ? "two\n" : "one\n") << row.id;
  }
  EXPECT_TRUE(Holds(ItemLines(log_->lines(), "/t/new.txt"), "Item not previously stored in registry"));
  EXPECT_EQ(storedText("/t/new.txt"), "fresh\n");
}

// A load failure never touches a stored record: its text and time stay, and an item not yet stored
// is not created.
TEST_F(RunsTest, FailedLoadKeepsTheStoredRecordAndNamesTheItem) {
  script(std::string("item id=/l/a.txt content=old time=") + kT0 + "\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  ASSERT_EQ(storedText("/l/a.txt"), "old\n");

  // loadfail makes the scripted load fail with the given code. /l/a.txt carries the later time, so
  // without the failure it would be reloaded.
  script(std::string("item id=/l/a.txt content=new loadfail=3100 time=") + kLater + "\n" +
         "item id=/l/b.txt content=b loadfail=3100 time=" + kT0 + "\n");
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_EQ(storedText("/l/a.txt"), "old\n");
  // The stored time stays kT0 rather than taking kLater, so the next scan still sees the item as
  // changed.
  EXPECT_EQ(storedTime("/l/a.txt"), "1709288430");
  EXPECT_FALSE(stored("/l/b.txt"));
  EXPECT_TRUE(logged("Item /l/a.txt could not be loaded; its stored record is kept"));
  EXPECT_TRUE(logged("Item /l/b.txt could not be loaded"));

  // Readable again: the next scan finds the change.
  script(std::string("item id=/l/a.txt content=new time=") + kLater + "\n");
  // The same kLater line now loads and replaces the old text.
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_EQ(storedText("/l/a.txt"), "new\n");
}

// A failed extraction still stores the record, but with time 0, so even an unchanged file is taken
// up again.
TEST_F(RunsTest, FailedExtractionIsStoredForTheNextScanToRetry) {
  script(std::string("item id=/x/a.txt content=FAIL time=") + kT0 + "\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_TRUE(stored("/x/a.txt"));
  EXPECT_EQ(storedTime("/x/a.txt"), "0");
  EXPECT_TRUE(logged("Could not extract text from item /x/a.txt"));
  EXPECT_TRUE(logged("Text extraction from item /x/a.txt failed; it is stored to be tried again by the next scan"));

  // The converter is back; the file itself has not changed.
  clearLog();
  script(std::string("item id=/x/a.txt content=text time=") + kT0 + "\n");
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  // Stored time 0 shows as 1970-01-01 00:00:00 UTC and is older than kT0, so the unchanged file
  // counts as changed.
  EXPECT_TRUE(logged("Item has changed (last updated 1970-01-01 00:00:00 UTC)"));
  EXPECT_EQ(storedText("/x/a.txt"), "text\n");
  // Once text is extracted, the real time is stored and later scans skip the item.
  EXPECT_EQ(storedTime("/x/a.txt"), "1709288430");
}

// A console user learns once per run, whatever the log level, how many
// items were stored without text and why the first one was; the result
// stays 0 and a headless run prints nothing.
TEST_F(RunsTest, ItemsStoredWithoutTextAreToldOncePerRunOnTheConsole) {
  const std::string fails = "Error when calling plain.Convert: the converter is not available";
  // Three of five end up without text: /w/a.txt and /w/b.doc fail conversion, and /w/e.bin finds
  // no adapter. /w/d.txt wants no text and is not counted; /w/c.txt converts.
  script(std::string("item id=/w/a.txt content=FAIL time=") + kT0 + "\n" +  // plain fails
         "item id=/w/b.doc content=FAIL time=" + kT0 + "\n" +               // ifilter fails
         "item id=/w/c.txt content=fine time=" + kT0 + "\n" +               // converts
         "item id=/w/d.txt content=FAIL noextract=1 time=" + kT0 + "\n" +   // no text wanted
         "item id=/w/e.bin content=zzz time=" + kT0 + "\n");                // no adapter takes it
  load();
  VyrEngine_SetConsoleMode(engine_, 1);
  // Runs the call with stdout and stderr captured, stores its result and returns only stderr;
  // stdout is discarded.
  auto run = [](const std::function<int()>& call, int* result) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *result = call();
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
  };
  int result = -1;
  EXPECT_EQ(
      run([&] { return VyrEngine_ProcessModified(engine_); }, &result),
      "WARNING: 3 of 5 items were stored without text; the next scan tries them again: /w/a.txt: " + fails + "\n");
  // The warning leaves the result at 0.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(storedText("/w/c.txt"), "fine\n");

  // The next scan takes the three up again; headless, nothing is printed.
  VyrEngine_SetConsoleMode(engine_, 0);
  clearLog();
  EXPECT_EQ(run([&] { return VyrEngine_ProcessModified(engine_); }, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(countLogged("Item has changed (last updated 1970-01-01 00:00:00 UTC)"), 3);
  EXPECT_TRUE(logged("Text extraction from item /w/b.doc failed"));
  VyrEngine_SetConsoleMode(engine_, 1);

  // Only items that were stored count; a single item and the check of
  // stored items tell theirs the same way.
  EXPECT_EQ(run([&] { return VyrEngine_ProcessSingleItem(engine_, "/w/b.doc"); }, &result),
            "WARNING: 1 of 1 items were stored without text; the next scan tries them again: /w/b.doc: Error when "
            "calling ifilter.Convert: the converter is not available\n");
  EXPECT_EQ(result, 0);
  // An item no adapter takes gets its own reason line.
  EXPECT_EQ(run([&] { return VyrEngine_ProcessSingleItem(engine_, "/w/e.bin"); }, &result),
            "WARNING: 1 of 1 items were stored without text; the next scan tries them again: /w/e.bin: no adapter "
            "converts this format\n");
  script(std::string("item id=/w/a.txt content=FAIL loadtime=") + kLater + "\n" +
         "item id=/w/c.txt content=again loadtime=" + kLater + "\n" + "check id=/w/a.txt result=1\n" +
         "check id=/w/c.txt result=1\n");
  EXPECT_EQ(
      run([&] { return VyrEngine_ProcessModifiedOnly(engine_, 0); }, &result),
      "WARNING: 1 of 2 items were stored without text; the next scan tries them again: /w/a.txt: " + fails + "\n");
  EXPECT_EQ(result, 0);

  // An item without a time compares as unchanged once stored: no promise of
  // a retry. A reason never breaks the line.
  script("item id=/w/t%0Ax.txt content=FAIL\n");
  EXPECT_EQ(run([&] { return VyrEngine_ProcessModified(engine_); }, &result),
            "WARNING: 1 of 1 items were stored without text: /w/t\\nx.txt: " + fails + "\n");
  clearLog();
  EXPECT_EQ(run([&] { return VyrEngine_ProcessModified(engine_); }, &result), "");
  EXPECT_TRUE(logged("Item has not changed"));
}

// A connect failure ends a full scan, a check run and monitoring alike. Each returns the
// connector's code 3456, the last error code is set to it, and the stored record is left alone.
TEST_F(RunsTest, FailedConnectEndsEveryRunWithTheConnectorsCode) {
  script(std::string("item id=/c/a.txt content=a time=") + kT0 + "\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  script("connectfail 3456\n");
  EXPECT_EQ(VyrEngine_ProcessModified(engine_), 3456);
  EXPECT_EQ(VyrGetLastErrorCode(), 3456);
  EXPECT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 3456);
  EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), 3456);
  EXPECT_TRUE(logged("Unable to connect to data source \"docs\""));
  EXPECT_TRUE(stored("/c/a.txt"));
}

// On an empty store, a check run logs that nothing was imported, never connects and reports no
// count.
TEST_F(RunsTest, ModifiedOnlyChecksStoredItemsAndDeletesOnlyWhenAsked) {
  load();
  ASSERT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
  EXPECT_TRUE(logged("No previously imported items found"));
  EXPECT_EQ(journal().find("Connect"), std::string::npos);
  EXPECT_FALSE(logged("items checked"));

  std::string items = std::string("item id=/m/keep.txt content=k time=") + kT0 + "\n" +
                      "item id=/m/gone.txt content=g time=" + kT0 + "\n" +
                      "item id=/m/changed.txt content=c time=" + kT0 + "\n";
  script(items);
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);

  // /m/gone.txt reports result=2, while /m/changed.txt reports result=1 and gets loadtime kLater.
  // /m/keep.txt has no check line.
  script(std::string("item id=/m/keep.txt content=k time=") + kT0 + "\n" +
         "item id=/m/changed.txt content=c2 loadtime=" + kLater + "\n" +
         "check id=/m/gone.txt result=2\ncheck id=/m/changed.txt result=1\n");
  clearLog();
  // With 0, the result=2 item stays stored. The changed item is reloaded, and its time becomes
  // kLater's 1709337600.
  ASSERT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 0), 0);
  EXPECT_TRUE(stored("/m/gone.txt"));
  EXPECT_EQ(storedText("/m/changed.txt"), "c2\n");
  EXPECT_EQ(storedTime("/m/changed.txt"), "1709337600");
  // All three stored items are checked and one is updated.
  EXPECT_TRUE(logged("3 items checked"));
  EXPECT_TRUE(logged("1 items updated"));
  EXPECT_FALSE(logged("items deleted"));

  clearLog();
  // With 1, the same result=2 item is deleted and counted, and the others remain.
  ASSERT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
  EXPECT_FALSE(stored("/m/gone.txt"));
  EXPECT_TRUE(stored("/m/keep.txt"));
  EXPECT_TRUE(logged("1 items deleted"));
}

// A store shared with another data source: a scan reads back only its own
// records, even under the same item ids, and neither reports nor deletes
// the other's.
TEST_F(RunsTest, ScanOfASharedStoreKeepsToItsOwnDataSource) {
  // A second data source, other, uses the same LocalStore REG with its own script and journal.
  dir_->write("conf/vyr.importds.d/other.conf",
              "[other]\nType=DataSource\nEnable=yes\nConnector=script\nLocalStore=REG\nScript=" +
                  dir_->file("other.txt") + "\nJournal=" + dir_->file("other-journal.txt") + "\n");
  dir_->write("other.txt", std::string("item id=/s/a.txt content=theirs time=") + kLater +
                               "\nitem id=/s/b.txt content=b time=" + kT0 + "\n");
  // A second engine scans other, storing /s/a.txt with kLater and /s/b.txt with kT0, and is
  // deleted before this source runs.
  VyrEngine* other = VyrEngine_New((confDir() + "/vyr.conf").c_str(), logger_);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(VyrEngine_Load(other, "other"), 0);
  EXPECT_EQ(VyrEngine_ProcessModified(other), 0);
  VyrEngine_Delete(other);
  // Reads a field of other's record directly, by the record name built from connector script,
  // source other and the id.
  auto theirs = [](const std::string& id, const std::string& name, int part = 0) {
    return testsupport::RecordField("REG", itemstore::ItemRecordName("script", "other", id.c_str()), name, part);
  };
  using Items = std::vector<std::string>;

  script(std::string("item id=/s/a.txt content=ours time=") + kT0 + "\n");
  load();
  // As a precondition, other's record for the shared id holds kLater's seconds.
  ASSERT_EQ(theirs("/s/a.txt", "I_TIMESTAMP_I"), Items{"1709337600"});
  clearLog();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  // This scan does not see other's record under the same id, so /s/a.txt counts as new.
  EXPECT_TRUE(Holds(ItemLines(log_->lines(), "/s/a.txt"), "Item not previously stored in registry"));
  EXPECT_EQ(storedText("/s/a.txt"), "ours\n");
  clearLog();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_TRUE(Holds(ItemLines(log_->lines(), "/s/a.txt"), "Item has not changed"));
  // Other's /s/b.txt never appears in this source's log.
  EXPECT_FALSE(logged("/s/b.txt"));

  script("check id=/s/a.txt result=2\ncheck id=/s/b.txt result=2\n");
  clearLog();
  // Only this source's one record is checked and deleted. /s/b.txt is never passed to the
  // connector, and other's records keep their times and text.
  ASSERT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
  EXPECT_TRUE(logged("1 items checked"));
  EXPECT_TRUE(logged("1 items deleted"));
  EXPECT_FALSE(stored("/s/a.txt"));
  EXPECT_EQ(journal().find("/s/b.txt"), std::string::npos);
  EXPECT_EQ(theirs("/s/a.txt", "I_TIMESTAMP_I"), Items{"1709337600"});
  EXPECT_EQ(theirs("/s/a.txt", "X_TEXT", 1), Items{"theirs\n"});
  EXPECT_EQ(theirs("/s/b.txt", "I_TIMESTAMP_I"), Items{"1709288430"});
}

// Deletions in the store fail from now on.
void RefuseDeletes(const std::string& area) {
  // Adds a trigger to the first reg.store found below area that aborts every DELETE on its records
  // table. With no store file, the test fails.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(area)) {
    if (entry.path().filename() != "reg.store") continue;
    sqlite3* db = nullptr;
    // A failed ASSERT in this void helper returns only from the helper, not from the calling test.
    ASSERT_EQ(sqlite3_open(entry.path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE DELETE ON records BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    return;
  }
  FAIL() << "no store file";
}

TEST_F(RunsTest, SingleItemStoresDeletesOrReportsTheFailingCall) {
  script(std::string("item id=/s/a.txt content=a time=") + kT0 + "\n" + "item id=/s/b.txt content=b time=" + kT0 +
         "\n");
  load();
  EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, "/s/a.txt"), 0);
  EXPECT_TRUE(logged("Item saved"));
  EXPECT_EQ(storedText("/s/a.txt"), "a\n");
  EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, "/s/b.txt"), 0);

  // Not loadable but still at the source: the record stays.
  script(std::string("item id=/s/b.txt content=b time=") + kT0 + "\n");
  // With no script line for /s/a.txt the load fails and returns 3002; with no check line, the
  // record is kept.
  EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, "/s/a.txt"), 3002);
  EXPECT_TRUE(logged("Item /s/a.txt could not be loaded; its stored record is kept"));
  EXPECT_TRUE(stored("/s/a.txt"));
  // A check result of 2 makes the single-item run delete the record and return 0.
  script(std::string("item id=/s/b.txt content=b time=") + kT0 + "\ncheck id=/s/a.txt result=2\n");
  EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, "/s/a.txt"), 0);
  EXPECT_TRUE(logged("Deleting record for previously indexed item"));
  EXPECT_FALSE(stored("/s/a.txt"));
  // Neither at the source nor in the registry.
  EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, "/s/a.txt"), 1013);

  script("check id=/s/b.txt result=2\n");
  // Deletions fail from here, so the result=2 item returns 1013 and its record remains.
  RefuseDeletes(dir_->path() + "/area");
  EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, "/s/b.txt"), 1013);
  EXPECT_TRUE(logged("Failed to delete the record for item /s/b.txt"));
  EXPECT_TRUE(stored("/s/b.txt"));
}

TEST_F(RunsTest, ExtractionTriesIfilterFirstThenTheOthersAndReadsWholeDocuments) {
  // %20 and %0A in the content decode to a space and a newline. /e/p.txt carries two prop lines
  // and a body line.
  script(std::string("item id=/e/a.doc content=ifilter%20text time=") + kT0 + "\n" +
         "item id=/e/b.txt content=abcdefghijklmnop time=" + kT0 + "\n" + "item id=/e/c.bin content=zzz time=" + kT0 +
         "\n" + "item id=/e/d.txt content=ignored noextract=1 time=" + kT0 + "\n" +
         "item id=/e/p.txt content=prop%20dc:title=Hello%0Aprop%20meta:keyword=a;b;;c%0Abody time=" + kT0 + "\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_TRUE(logged("Adapter ifilter used to extract text from /e/a.doc"));
  EXPECT_EQ(storedText("/e/a.doc"), "ifilter text\n");
  // ifilter is tried first and declines /e/b.txt, which plain then converts.
  EXPECT_TRUE(logged("Adapter \"ifilter\" does not recognize the format of the item"));
  EXPECT_TRUE(logged("Adapter plain used to extract text from /e/b.txt"));
  // The adapter sniffed four bytes and rewound: the text is whole.
  EXPECT_EQ(storedText("/e/b.txt"), "abcdefghijklmnop\n");
  EXPECT_TRUE(logged("Could not extract text from item /e/c.bin"));
  // noextract stores the item with empty text, and no adapter is tried.
  EXPECT_FALSE(logged("extract text from /e/d.txt"));
  EXPECT_EQ(storedText("/e/d.txt"), "");
  // The prop lines become fields rather than text: only "body" is stored as text.
  EXPECT_EQ(storedText("/e/p.txt"), "body\n");

  // Mapped fields live in the value's part.
  std::vector<std::string> title = field("/e/p.txt", "X_TITLE", 1);
  std::vector<std::string> keywords = field("/e/p.txt", "X_KEYWORDS", 1);
  EXPECT_EQ(title, std::vector<std::string>{"Hello"});
  // a;b;;c splits on ";" and drops the empty piece. The values are sorted because their order is
  // not asserted.
  std::sort(keywords.begin(), keywords.end());
  EXPECT_EQ(keywords, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(RunsTest, UserMapTurnsAccessEntriesIntoTheDatabasesOwn) {
  // One user name appears twice with different case; the first line wins, as the A1 below shows.
  dir_->write("conf/orvoqel.usermap", "[users]\nalice=A1\nALICE=A2\nbob=B1\n[groups]\nstaff=READERS\n");
  script(std::string("item id=/u/a.txt content=a time=") + kT0 +
         " acl=alice:u:1 acl=bob:u:0 acl=staff:g:0 acl=nobody:u:0 oacl=A1:u:0\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_TRUE(logged("Trying to load usermap from default location"));
  EXPECT_EQ(field("/u/a.txt", "I_OACL_NOUSERS"), std::vector<std::string>{"A1"});
  EXPECT_EQ(field("/u/a.txt", "I_OACL_USERS"), std::vector<std::string>{"B1"});
  EXPECT_EQ(field("/u/a.txt", "I_OACL_GROUPS"), std::vector<std::string>{"READERS"});
}

TEST_F(RunsTest, EmptyUserMapFileDisablesMapping) {
  dir_->write("conf/orvoqel.usermap", "[users]\nbob=B1\n");
  // An empty UserMapFile turns mapping off even though the default file exists, so the user entry
  // is not mapped and I_OACL_USERS stays empty.
  configure("", "UserMapFile=\n");
  script(std::string("item id=/u/a.txt content=a time=") + kT0 + " acl=bob:u:0\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_TRUE(logged("Not using user and group name mapping with this data source"));
  EXPECT_TRUE(field("/u/a.txt", "I_OACL_USERS").empty());
}

}  // namespace
}  // namespace enginetest
