// Searches for a data source's records and a container's: hostile ids,
// names and case never reach or lose another record.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "record_name.h"
#include "registry_fixture.h"

namespace itemstoretest {
namespace {

// Adds put and search helpers to the fixture. Each search helper reads back every hit's id and
// then releases its set.
class SearchTest : public RegistryTest {
protected:
  // Asserting inside this member is allowed because it returns void; on failure only this helper
  // returns.
  void put(const std::string& id, const char* connector = "c", const char* dataSource = "d") {
    VyrImportItem* item = NewItem(id);
    ASSERT_EQ(VyrRegistry_PutItem(registry_, item, connector, dataSource), 0) << id;
    VyrImportItem_Delete(item);
  }
  // The ids of a search's hits, read back through the registry.
  std::multiset<std::string> hitIds(int set, int64_t hits) {
    std::multiset<std::string> ids;
    // Hits are numbered from 1 to hits. A count of 0 or -1 reads nothing.
    for (int hit = 1; hit <= hits; ++hit) {
      VyrImportItem* item = VyrImportItem_New(nullptr, nullptr);
      EXPECT_EQ(VyrRegistry_GetItemFromSearch(registry_, item, 0, set, hit), 0);
      ids.insert(item->id);
      VyrImportItem_Delete(item);
    }
    return ids;
  }
  std::multiset<std::string> findById(const std::string& id, const char* connector = "c",
                                      const char* dataSource = "d") {
    int set = 0;
    // Starting at -1 means a call that never sets hits yields no reads at all.
    int64_t hits = -1;
    EXPECT_EQ(VyrRegistry_FindItemById(registry_, &set, &hits, connector, dataSource, id.c_str()), 0) << id;
    std::multiset<std::string> ids = hitIds(set, hits);
    // Searches by id release their set with DeleteSearchSet, and data source searches release
    // theirs with CloseSearch.
    EXPECT_EQ(VyrRegistry_DeleteSearchSet(registry_, set), 0);
    return ids;
  }
  std::multiset<std::string> findSource(const char* connector, const char* dataSource) {
    int set = 0;
    int64_t hits = -1;
    EXPECT_EQ(VyrRegistry_FindDataSourceItems(registry_, &set, &hits, connector, dataSource), 0);
    std::multiset<std::string> ids = hitIds(set, hits);
    EXPECT_EQ(VyrRegistry_CloseSearch(registry_, set), 0);
    return ids;
  }
};

TEST_F(SearchTest, HostileIdsMatchOnlyThemselves) {
  ASSERT_NE(open(), nullptr);
  // The ids carry quotes, line breaks, wildcard characters, injected query text and long runs.
  // Together with "/a/x" and "/a/xy" stored below, each id must still find exactly itself.
  std::vector<std::string> ids = {"/a/\"q\"",
                                  "/a/\"",
                                  "/a/x\ny",
                                  "/a/x\r\n",
                                  "/a/&x",
                                  "/a/*",
                                  "/a/?",
                                  "/a/x\" ANR C_DATASOURCE=\"d",
                                  "/a/ two  blanks ",
                                  std::string(4000, 'z'),
                                  "/a/" + std::string(3990, '"')};
  for (const std::string& id : ids) put(id);
  put("/a/x");
  put("/a/xy");
  for (const std::string& id : ids) {
    // The message is cut to 40 characters to keep failures readable for the 4000-character ids.
    EXPECT_EQ(findById(id), std::multiset<std::string>{id}) << id.substr(0, 40);
  }
}

TEST_F(SearchTest, AContainerReachesOnlyWhatLiesBelowIt) {
  ASSERT_NE(open(), nullptr);
  for (const char* id : {"/a", "/a/x", "/a/x/y", "/ab/y", "/ab", "/A/q", "/a/q"}) put(id);
  put("/a/z", "c", "other");
  put("/a/z", "C", "d");
  // A container id reaches itself and everything below "/a/". It does not reach "/ab", "/ab/y" or
  // the upper-case "/A/q".
  EXPECT_EQ(findById("/a"), (std::multiset<std::string>{"/a", "/a/q", "/a/x", "/a/x/y"}));
  EXPECT_EQ(findById("/a/q"), std::multiset<std::string>{"/a/q"});
  EXPECT_EQ(findById("/A/q"), std::multiset<std::string>{"/A/q"});
  // "/a/z" exists only under c/other and C/d, so under c/d it is not found; the connector match is
  // case-sensitive.
  EXPECT_TRUE(findById("/a/z").empty());
  EXPECT_TRUE(findById("/nothing").empty());

  int set = 0;
  int64_t hits = 0;
  ASSERT_EQ(VyrRegistry_FindItemById(registry_, &set, &hits, "c", "d", "/a"), 0);
  EXPECT_EQ(hits, 4);
  // This deletes the four records of the search; the set itself is released on the next line.
  ASSERT_EQ(VyrRegistry_DeleteRecordsInSearch(registry_, set), 0);
  EXPECT_EQ(VyrRegistry_DeleteSearchSet(registry_, set), 0);
  EXPECT_EQ(findSource("c", "d"), (std::multiset<std::string>{"/ab", "/ab/y", "/A/q"}));
  EXPECT_EQ(findSource("c", "other"), std::multiset<std::string>{"/a/z"});
  EXPECT_EQ(findSource("C", "d"), std::multiset<std::string>{"/a/z"});
}

TEST_F(SearchTest, AnIdTooLongForACommandIsRefusedNotCut) {
  ASSERT_NE(open(), nullptr);
  std::string longId = "/a/" + std::string(20000, 'l');
  put(longId);
  put(longId.substr(0, 8000));
  int set = -1;
  int64_t hits = -1;
  // The long id is refused with a read error and hits set to 0. Cutting the id would have matched
  // the stored 8000-character prefix.
  EXPECT_EQ(VyrRegistry_FindItemById(registry_, &set, &hits, "c", "d", longId.c_str()), VYR_REGISTRY_READ_ERROR);
  EXPECT_EQ(hits, 0);
  EXPECT_TRUE(logged("too long for a search command"));
  // Stored and read back whole all the same.
  VyrImportItem* item = VyrImportItem_New(nullptr, nullptr);
  EXPECT_EQ(VyrRegistry_GetItem(registry_, item, 0, "c", "d", longId.c_str()), 0);
  EXPECT_EQ(std::string(item->id), longId);
  VyrImportItem_Delete(item);
  EXPECT_EQ(items("c", "d", longId, "I_ID"), std::vector<std::string>{longId});
}

TEST_F(SearchTest, TwoDataSourcesShareOneStore) {
  ASSERT_NE(open(), nullptr);
  // These data sources differ by case, a blank, a leading '&', a quote and a wildcard. Each must
  // find only its own two records.
  const char* sources[] = {"docs", "DOCS", "my docs", "&docs", "docs\"", "d*"};
  for (const char* source : sources) {
    put("/shared", "dirwalk", source);
    put(std::string("/only/") + source, "dirwalk", source);
  }
  for (const char* source : sources) {
    EXPECT_EQ(findSource("dirwalk", source), (std::multiset<std::string>{"/shared", std::string("/only/") + source}))
        << source;
    EXPECT_EQ(findById("/shared", "dirwalk", source), std::multiset<std::string>{"/shared"}) << source;
  }
  EXPECT_TRUE(findSource("dirwalk", "none").empty());
  EXPECT_TRUE(findSource("dir walk", "docs").empty());
  EXPECT_EQ(VyrRegistry_DeleteItem(registry_, "dirwalk", "docs", "/shared"), 0);
  // Deleting "/shared" from "docs" leaves both records of "DOCS" in place.
  EXPECT_EQ(findSource("dirwalk", "DOCS").size(), 2u);
}

TEST_F(SearchTest, ARegistryOpenedLaterFindsWhatEarlierRunsWroteUnindexed) {
  ASSERT_NE(open("REG", 1, "IndexAfterImport=No\n"), nullptr);
  put("/earlier/run");
  // With IndexAfterImport=No, indexing does nothing, and the record stays unindexed.
  ASSERT_EQ(VyrRegistry_Index(registry_, 0), 0);  // disabled: nothing indexed
  ASSERT_NE(open("REG", 1, "IndexAfterImport=No\n"), nullptr);
  // A registry opened afresh still finds the unindexed record from the earlier open.
  EXPECT_EQ(findById("/earlier"), std::multiset<std::string>{"/earlier/run"});
  put("/earlier/second");
  EXPECT_EQ(findById("/earlier"), (std::multiset<std::string>{"/earlier/run", "/earlier/second"}));
}

TEST_F(SearchTest, ASearchSeesWhatAnotherProcessStoredSinceTheLastSearch) {
  ASSERT_NE(open(), nullptr);
  put("/mine/a");
  EXPECT_EQ(findSource("c", "d"), std::multiset<std::string>{"/mine/a"});
  // The other process never indexes: its records wait unindexed.
  std::string errors;
  // The Putter writes three records under "/other/" through the same conf and exits before the
  // searches below.
  ASSERT_EQ(Putter(dir_->path() + "/vyr.conf", "/other/", 3).finish(&errors), 0) << errors;
  const std::multiset<std::string> others{"/other/0", "/other/1", "/other/2"};
  EXPECT_EQ(findById("/other"), others);
  std::multiset<std::string> all = others;
  all.insert("/mine/a");
  EXPECT_EQ(findSource("c", "d"), all);
}

TEST_F(SearchTest, HitsOfAnUnknownSetAreRefused) {
  ASSERT_NE(open(), nullptr);
  put("/one");
  int set = 0;
  int64_t hits = 0;
  ASSERT_EQ(VyrRegistry_FindDataSourceItems(registry_, &set, &hits, "c", "d"), 0);
  EXPECT_EQ(hits, 1);
  VyrImportItem* item = VyrImportItem_New(nullptr, nullptr);
  // The set has one hit, so hit 2 is refused; so are reads, deletes and releases on a set number
  // that was never given.
  EXPECT_EQ(VyrRegistry_GetItemFromSearch(registry_, item, 0, set, 2), VYR_REGISTRY_READ_ERROR);
  EXPECT_EQ(VyrRegistry_GetItemFromSearch(registry_, item, 0, set + 100, 1), VYR_REGISTRY_READ_ERROR);
  EXPECT_EQ(VyrRegistry_DeleteRecordsInSearch(registry_, set + 100), VYR_REGISTRY_READ_ERROR);
  EXPECT_EQ(VyrRegistry_DeleteSearchSet(registry_, set + 100), VYR_REGISTRY_READ_ERROR);
  VyrImportItem_Delete(item);
  // A fresh search drops the sets of the one before.
  int second = 0;
  ASSERT_EQ(VyrRegistry_FindDataSourceItems(registry_, &second, &hits, "c", "d"), 0);
  // If the new search reused the old set number, -1 is passed instead; either way the call must be
  // refused.
  EXPECT_EQ(VyrRegistry_DeleteRecordsInSearch(registry_, set == second ? -1 : set), VYR_REGISTRY_READ_ERROR);
}

}  // namespace
}  // namespace itemstoretest
