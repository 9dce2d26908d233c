// The command language: search sets, indexing, deletion through sets.
#include <string>

#include "ccl.h"
#include "fixture.h"

namespace norbrtltest {

namespace {

using NorbSearchTest = StoreTest;

// Fixture that stores four records, each with its title in field 2 and "w" as item 1 of field 9.
// The titles hold backslashes, a quote and a newline for the quoting cases. Nothing is indexed
// here, so each test indexes before it searches.
class NorbFilledSearchTest : public NorbSearchTest {
protected:
  void SetUp() override {
    NorbSearchTest::SetUp();
    const char* titles[][2] = {
        {"R1", "C:\\docs\\a.txt"},
        {"R2", "C:\\docs\\sub\\b.txt"},
        {"R3", "say \"hi\"\nthere"},
        {"R4", "Plain"},
    };
    for (const auto& t : titles) {
      VykRecord rec = newRecord(t[0]);
      putItem(rec, 2, 1, t[1]);
      putItem(rec, 9, 1, "w");
      ASSERT_EQ(VykPutRecord(rec), VYK_OK);
      VykDeleteRecordControl(&rec);
    }
  }
};

// A stored record is not searchable until it is indexed. VykBatchLoadIndex returns before
// indexing, so "Plain" turns up only later. VykIndex has indexed R5 by the time it returns, so the
// next search on the already open store finds it at once.
TEST_F(NorbFilledSearchTest, RecordsAreFoundOnceIndexedNowOrInTheBackground) {
  ASSERT_EQ(run("OPN STORE"), VYK_OK);
  int set = 0;
  ASSERT_EQ(run("FIN TITLE=plain", &set), VYK_OK);
  EXPECT_EQ(hitsOf(set), 0);
  // A batch request returns at once; the runtime's thread indexes soon after.
  ASSERT_EQ(VykBatchLoadIndex(2, "STORE", ""), VYK_OK);
  // One search would race the runtime's indexing thread, hence eventuallyFound.
  EXPECT_TRUE(eventuallyFound("FIN TITLE=plain", 1));

  VykRecord rec = newRecord("R5");
  putItem(rec, 2, 1, "fifth");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);
  ASSERT_EQ(VykIndex("STORE", -17), VYK_OK);
  ASSERT_EQ(run("FIN TITLE=fifth", &set), VYK_OK);
  EXPECT_EQ(hitsOf(set), 1);
}

// The even numbers among 0..1233 are 0, 2, ..., 1232, which makes 617 records. The empty prefix
// term &"" matches every record, so all 1234 are found.
TEST_F(NorbSearchTest, IndexingCoversMoreRecordsThanOneBatch) {
  for (int i = 0; i < 1234; ++i) {
    VykRecord rec = newRecord("N" + std::to_string(i));
    putItem(rec, 9, 1, i % 2 == 0 ? "even" : "odd");
    ASSERT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);
  }
  ASSERT_EQ(VykIndex("STORE", -17), VYK_OK);
  ASSERT_EQ(run("OPN STORE"), VYK_OK);
  int set = 0;
  ASSERT_EQ(run("FIN WORD=even", &set), VYK_OK);
  EXPECT_EQ(hitsOf(set), 617);
  ASSERT_EQ(run("FIN WORD=&\"\"", &set), VYK_OK);
  EXPECT_EQ(hitsOf(set), 1234);
}

// Matching ignores case ("PLAIN" finds "Plain") and takes whole terms unless & makes a prefix
// ("Pla" finds none, "&pla" finds one). Inside quotes a backslash is an ordinary byte and a
// doubled quote is one quote, so &"C:\docs\" finds R1 and R2. Spaces around = are allowed, and ANR
// keeps records meeting both conditions.
TEST_F(NorbFilledSearchTest, TermsMatchExactlyQuotedOrByPrefix) {
  ASSERT_EQ(VykIndex("STORE", -17), VYK_OK);
  ASSERT_EQ(run("opn store"), VYK_OK);
  struct Case {
    const char* line;
    long long hits;
  };
  const Case cases[] = {
      {"FIN TITLE=PLAIN", 1},
      {"FIN TITLE=Pla", 0},
      {"FIN TITLE=&pla", 1},
      {"FIN TITLE=&\"C:\\docs\\\"", 2},
      {"FIN TITLE=&\"C:\\docs\\sub\"", 1},
      {"FIN TITLE=\"C:\\DOCS\\A.TXT\"", 1},
      {"FIN TITLE=\"say \"\"hi\"\"\nthere\"", 1},
      {"FIN TITLE = &\"say \"\"hi\"", 1},
      {"FIN TITLE=&\"\" ANR WORD=w", 4},
      {"FIN TITLE=&\"C:\" ANR WORD=x", 0},
      {"FIN TITLE=&\"C:\" ANR WORD=W", 2},
  };
  for (const Case& c : cases) {
    int set = 0;
    ASSERT_EQ(run(c.line, &set), VYK_OK) << c.line;
    EXPECT_EQ(hitsOf(set), c.hits) << c.line;
  }
  // VykSearchResult describes the loop's last search, TITLE=&"C:" ANR WORD=W: 2 hits from 2 terms,
  // over the 4 records SetUp stored.
  int set = 0;
  long long hits = 0;
  int terms = 0;
  long long records = 0;
  ASSERT_EQ(VykSearchResult(&set, &hits, &terms, &records), VYK_OK);
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(terms, 2);
  EXPECT_EQ(records, 4);
}

// With no store open a search is refused, yet DEL SXX=42 already reports that the set is missing.
// A path in a store name, an unclosed quote, an empty term, an unknown operator or verb, and DEL
// without a set number are syntax errors.
TEST_F(NorbFilledSearchTest, BadCommandsAreRefused) {
  struct Case {
    const char* line;
    int status;
  };
  const Case cases[] = {
      {"FIN TITLE=x", VYK_ERR_NO_STORE_OPEN},
      {"OPN", VYK_ERR_SYNTAX},
      {"OPN NOPE", VYK_ERR_NO_STORE},
      {"OPN ../etc", VYK_ERR_SYNTAX},
      {"FIN TITLE=\"open", VYK_ERR_SYNTAX},
      {"FIN TITLE=", VYK_ERR_SYNTAX},
      {"FIN TITLE=a ORX TITLE=b", VYK_ERR_SYNTAX},
      {"DEL SXX=", VYK_ERR_SYNTAX},
      {"DEL RXX SXX=1", VYK_ERR_SYNTAX},
      {"DROP TABLE records", VYK_ERR_SYNTAX},
      {"DEL SXX=42", VYK_ERR_NO_SET},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.line), c.status) << c.line;
  ASSERT_EQ(run("OPN STORE"), VYK_OK);
  EXPECT_EQ(run("FIN NOSUCH=x"), VYK_ERR_NO_FIELD);
  // A value that looks like SQL is only a value.
  EXPECT_EQ(run("FIN TITLE=\"x' OR '1'='1\""), VYK_OK);
  EXPECT_EQ(hitsOf(0), 0);
}

// A set keeps hits of records deleted after it was made. Deleting the two c:\docs records through
// the docs set leaves all with two hits that load and two that report VYK_ERR_RECORD_GONE. Hits
// count from 1, and hit 5 lies past the end.
TEST_F(NorbFilledSearchTest, DeletedRecordInSetFailsAndSetsCanBeDropped) {
  ASSERT_EQ(VykIndex("STORE", -17), VYK_OK);
  ASSERT_EQ(run("OPN STORE"), VYK_OK);
  int all = 0;
  ASSERT_EQ(run("FIN WORD=w", &all), VYK_OK);
  ASSERT_EQ(hitsOf(all), 4);
  int docs = 0;
  ASSERT_EQ(run("FIN TITLE=&\"c:\\docs\"", &docs), VYK_OK);
  int deleted = 0;
  ASSERT_EQ(run("DEL RXX WHR SXX=" + std::to_string(docs), &deleted), VYK_OK);
  EXPECT_EQ(deleted, 2);

  VykRecord rec = nullptr;
  VykCreateRecordControl(&rec);
  int gone = 0;
  int kept = 0;
  for (int hit = 1; hit <= 4; ++hit) {
    int number = 0;
    long long count = 0;
    int status = VykGetRecordInSearchRis(rec, all, hit, &number, &count);
    if (status == VYK_OK) ++kept;
    else if (status == VYK_ERR_RECORD_GONE) ++gone;
  }
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(gone, 2);
  int n = 0;
  long long c = 0;
  EXPECT_EQ(VykGetRecordInSearchRis(rec, all, 5, &n, &c), VYK_ERR_NO_HIT);
  VykDeleteRecordControl(&rec);

  EXPECT_EQ(run("DEL SXX=" + std::to_string(docs)), VYK_OK);
  long long hits = 0;
  EXPECT_EQ(VykSearchInfo(docs, 2, &hits), VYK_ERR_NO_SET);
  int dropped = 0;
  // SXX=0 drops every remaining set. docs is gone already, so only all is dropped and the count is
  // 1.
  EXPECT_EQ(run("DEL SXX=0", &dropped), VYK_OK);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(VykSearchInfo(all, 1, &hits), VYK_ERR_NO_SET);
}

TEST(NorbCclParse, QuotedTermsKeepEveryByte) {
  norbrtl::CclCommand cmd;
  ASSERT_TRUE(norbrtl::parseCcl("FIN A=&\"x\"\"y\nz\\\" ANR B=word", cmd));
  ASSERT_EQ(cmd.conditions.size(), 2u);
  EXPECT_EQ(cmd.conditions[0].term, "x\"y\nz\\");
  EXPECT_TRUE(cmd.conditions[0].prefix);
  EXPECT_EQ(cmd.conditions[1].term, "word");
  EXPECT_FALSE(cmd.conditions[1].prefix);
}

}  // namespace
}  // namespace norbrtltest
