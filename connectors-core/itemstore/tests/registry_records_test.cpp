// Writing, reading, deleting and renaming item records against the runtime
// stand-in in a private data area.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "norbrtl64/norbrtl.h"
#include "record_name.h"
#include "registry_fixture.h"

namespace itemstoretest {
namespace {

using Items = std::vector<std::string>;

// Builds a value whose text is the whole C string, with its length taken by strlen. The tests hand
// it to an item and never free it on its own.
VyrImportValue* TextValue(const char* name, const char* text) {
  VyrImportValue* value = VyrImportValue_New(name);
  VyrImportValue_SetText(value, text, strlen(text), 1);
  return value;
}

// Puts one item carrying every kind of head data plus a text value and a binary value, then reads
// the stored record field by field: head fields sit in part 0, and each value gets its own part,
// numbered 1 and 2 in the order the values were added.
TEST_F(RegistryTest, PutWritesHeadAccessListsAndOnePartPerValue) {
  ASSERT_NE(open(), nullptr);
  VyrImportItem* item = NewItem("/docs/a.txt");
  VyrTimestamp_SetSeconds(&item->timestamp, 1706961600);
  VyrTimestamp_SetSeconds(&item->expiry, 1706961601);
  item->checksum = 77;
  // The three users added with flags (0,0) are expected in I_ACL_USERS. The (1,1) entry for staff
  // is expected in I_ACL_NOGROUPS, and I_ACL_GROUPS and I_ACL_NOUSERS must stay empty.
  for (const char* user : {"ann", "bob", "cy"}) VyrImportItem_AddAcl(item, user, 0, 0);
  VyrImportItem_AddAcl(item, "staff", 1, 1);
  VyrImportItem_AddOrvoAcl(item, "dbreaders", 1, 0);
  // A link added with flag 0 is expected in I_LINKS, and one with flag 1 in I_IGNOREDLINKS.
  VyrImportItem_AddLink(item, "http://x/1", 0);
  VyrImportItem_AddLink(item, "http://x/2", 1);
  VyrImportItem_AddProperty(item, "Owner", "ann");
  VyrImportValue* content = TextValue("content", "hello");
  VyrImportValue_AppendExtractedText(content, "hello text", -1);
  VyrImportValue_AddProperty(content, "Author", "smith", -1);
  VyrImportValue_AddMappedProperty(content, "X_AUTHOR", "smith", -1);
  // This mapped value differs from the one before only in case and a trailing blank, so X_AUTHOR
  // must end with a single item of either spelling, trimmed.
  VyrImportValue_AddMappedProperty(content, "X_AUTHOR", "Smith ", -1);
  VyrImportItem_AddValue(item, content);
  VyrImportValue* blob = VyrImportValue_New("thumbnail");
  // The middle zero byte checks that binary data is kept at its full length. The comparison below
  // builds the string with an explicit size so that the zero is counted.
  const char bytes[] = {'\x01', '\0', '\x02'};
  VyrImportValue_SetBinary(blob, bytes, sizeof bytes, 1);
  VyrImportItem_AddValue(item, blob);
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "dirwalk", "docs"), 0);
  // The expected log line contains the record name computed from connector, data source and id, so
  // the key must follow that naming.
  EXPECT_TRUE(logged("Stored item /docs/a.txt from from dirwalk datasource docs under key " +
                     itemstore::ItemRecordName("dirwalk", "docs", "/docs/a.txt")));

  // The part defaults to 0, the head; values are read from parts 1 and up.
  auto field = [&](const char* name, int part = 0) { return items("dirwalk", "docs", "/docs/a.txt", name, part); };
  EXPECT_EQ(field("I_ID"), Items{"/docs/a.txt"});
  EXPECT_EQ(field("C_CONNECTOR"), Items{"dirwalk"});
  EXPECT_EQ(field("C_DATASOURCE"), Items{"docs"});
  EXPECT_EQ(field("I_TIMESTAMP_I"), Items{"1706961600"});
  EXPECT_EQ(field("I_EXPIRES_I"), Items{"1706961601"});
  EXPECT_EQ(field("I_CHECKSUM"), Items{"77"});
  EXPECT_EQ(field("I_ACL_USERS"), (Items{"ann", "bob", "cy"}));
  EXPECT_EQ(field("I_ACL_NOGROUPS"), Items{"staff"});
  EXPECT_TRUE(field("I_ACL_GROUPS").empty());
  EXPECT_TRUE(field("I_ACL_NOUSERS").empty());
  EXPECT_EQ(field("I_OACL_GROUPS"), Items{"dbreaders"});
  EXPECT_EQ(field("I_LINKS"), Items{"http://x/1"});
  EXPECT_EQ(field("I_IGNOREDLINKS"), Items{"http://x/2"});
  EXPECT_EQ(field("I_PROPNAME"), Items{"Owner"});
  // Only value parts are counted: two values give 2, and an item without values gives 0.
  EXPECT_EQ(partCount("dirwalk", "docs", "/docs/a.txt"), 2);
  EXPECT_EQ(field("V_ID", 1), Items{"content"});
  // V_TYPE is 1 for the text value here and 0 for the binary value in part 2.
  EXPECT_EQ(field("V_TYPE", 1), Items{"1"});
  EXPECT_EQ(field("V_TEXT", 1), Items{"hello"});
  EXPECT_EQ(field("X_TEXT", 1), Items{"hello text"});
  EXPECT_EQ(field("V_PROPVALUE", 1), Items{"smith"});
  Items authors = field("X_AUTHOR", 1);  // "smith" and "Smith " are one text
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_TRUE(authors[0] == "smith" || authors[0] == "Smith") << authors[0];
  EXPECT_EQ(field("V_TYPE", 2), Items{"0"});
  EXPECT_EQ(field("V_BINARY", 2), Items{std::string(bytes, sizeof bytes)});

  // Read back into an item for the registry lookup.
  VyrImportItem* stored = VyrImportItem_New(nullptr, nullptr);
  // Fills an empty item, made with a null id, from the stored record of (dirwalk, docs,
  // /docs/a.txt).
  ASSERT_EQ(VyrRegistry_GetItem(registry_, stored, 0, "dirwalk", "docs", "/docs/a.txt"), 0);
  EXPECT_STREQ(stored->id, "/docs/a.txt");
  EXPECT_EQ(stored->timestamp.kind, VYR_TIME_SECONDS);
  EXPECT_EQ(stored->timestamp.value.seconds, 1706961600u);
  EXPECT_EQ(stored->expiry.value.seconds, 1706961601u);
  EXPECT_EQ(stored->checksum, 77u);
  // The same id under another data source maps to another record, which does not exist, so the
  // lookup gives a read error.
  EXPECT_EQ(VyrRegistry_GetItem(registry_, stored, 0, "dirwalk", "other", "/docs/a.txt"), VYR_REGISTRY_READ_ERROR);
  VyrImportItem_Delete(stored);
  VyrImportItem_Delete(item);
}

TEST_F(RegistryTest, PutTwiceKeepsOnePartPerValueAndFindsPropertiesByName) {
  // A store copy of 0 is what makes the binary bytes further down go unkept.
  ASSERT_NE(open("REG", 0), nullptr);
  // The lambda returns the code instead of asserting, because ASSERT_* macros need a function
  // returning void; the item is freed before returning.
  auto put = [&](const char* valueName, const char* owner, bool binary) {
    VyrImportItem* item = NewItem("/i");
    VyrImportItem_AddProperty(item, "owner", owner);
    VyrImportValue* value = binary ? VyrImportValue_New(valueName) : TextValue(valueName, "t");
    if (binary) VyrImportValue_SetBinary(value, "bin", 3, 1);
    VyrImportItem_AddValue(item, value);
    int result = VyrRegistry_PutItem(registry_, item, "c", "d");
    VyrImportItem_Delete(item);
    return result;
  };
  ASSERT_EQ(put("content", "ann", false), 0);
  // "CONTENT" differs from "content" only in case, and the part count stays 1, so value names
  // match without regard to case. The property "owner" keeps its name and takes the new value
  // "Bob".
  ASSERT_EQ(put("CONTENT", "Bob", false), 0);
  EXPECT_EQ(partCount("c", "d", "/i"), 1);
  EXPECT_EQ(items("c", "d", "/i", "I_PROPNAME"), Items{"owner"});
  EXPECT_EQ(items("c", "d", "/i", "I_PROPVALUE"), Items{"Bob"});
  // A renamed value gets a new part; the old one stays.
  ASSERT_EQ(put("renamed", "Bob", true), 0);
  // The third put carries only "renamed", yet part 1 survives, so a put with values adds parts and
  // does not replace them.
  EXPECT_EQ(partCount("c", "d", "/i"), 2);
  EXPECT_EQ(items("c", "d", "/i", "V_ID", 2), Items{"renamed"});
  // StoreCopy off: a binary value is typed but its bytes are not kept.
  EXPECT_EQ(items("c", "d", "/i", "V_TYPE", 2), Items{"0"});
  EXPECT_TRUE(items("c", "d", "/i", "V_BINARY", 2).empty());
  // An item without values drops its parts.
  VyrImportItem* bare = NewItem("/i");
  // An item put with no values leaves the record with 0 parts.
  ASSERT_EQ(VyrRegistry_PutItem(registry_, bare, "c", "d"), 0);
  VyrImportItem_Delete(bare);
  EXPECT_EQ(partCount("c", "d", "/i"), 0);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the item's property list into name/value pairs in list order, so the comparisons check
// order as well as content.
Pairs PropertiesOf(const VyrImportItem* item) {
  Pairs pairs;
  for (const VyrProperty* p = item->properties; p != nullptr; p = p->next) pairs.emplace_back(p->name, p->value);
  return pairs;
}

// The stored item properties come back with the item, from a lookup and from
// a search, in the order they were given; an item holding properties of its
// own keeps only those.
TEST_F(RegistryTest, ItemPropertiesComeBackFromLookupsAndSearches) {
  ASSERT_NE(open(), nullptr);
  VyrImportItem* item = NewItem("/p");
  // A value full of backslashes must come back byte for byte.
  VyrImportItem_AddProperty(item, "SharedAs", "\\\\srv\\p");
  VyrImportItem_AddProperty(item, "FileSystem", "tmpfs one");
  // An empty value is stored and returned as an empty pair, not dropped.
  VyrImportItem_AddProperty(item, "Empty", "");
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "d"), 0);
  VyrImportItem_Delete(item);
  // Another value for one of them, in a later put: still one pair.
  item = NewItem("/p");
  // The lower-case name replaces the value of "FileSystem" and keeps the first spelling of the
  // name.
  VyrImportItem_AddProperty(item, "filesystem", "tmpfs two");
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "d"), 0);
  VyrImportItem_Delete(item);
  // The pairs were added as SharedAs, FileSystem, Empty; they are expected back in name order.
  const Pairs expected = {{"Empty", ""}, {"FileSystem", "tmpfs two"}, {"SharedAs", "\\\\srv\\p"}};

  VyrImportItem* stored = VyrImportItem_New(nullptr, nullptr);
  ASSERT_EQ(VyrRegistry_GetItem(registry_, stored, 0, "c", "d", "/p"), 0);
  EXPECT_EQ(PropertiesOf(stored), expected);
  // The flag is set whenever the lookup returned properties.
  EXPECT_NE(0u, stored->flags & VYR_ITEM_HAS_PROPERTIES);
  VyrImportItem_Delete(stored);

  int set = 0;
  int64_t hits = 0;
  ASSERT_EQ(VyrRegistry_FindDataSourceItems(registry_, &set, &hits, "c", "d"), 0);
  ASSERT_EQ(hits, 1);
  stored = VyrImportItem_New(nullptr, nullptr);
  // Hit numbers start at 1; this reads the single hit of the search.
  ASSERT_EQ(VyrRegistry_GetItemFromSearch(registry_, stored, 0, set, 1), 0);
  EXPECT_STREQ(stored->id, "/p");
  EXPECT_EQ(PropertiesOf(stored), expected);
  VyrImportItem_Delete(stored);

  stored = VyrImportItem_New(nullptr, nullptr);
  // The item already holds a property, so the read must add none of the record's properties.
  VyrImportItem_AddProperty(stored, "Own", "kept");
  ASSERT_EQ(VyrRegistry_GetItemFromSearch(registry_, stored, 0, set, 1), 0);
  EXPECT_EQ(PropertiesOf(stored), (Pairs{{"Own", "kept"}}));
  VyrImportItem_Delete(stored);
  EXPECT_EQ(VyrRegistry_CloseSearch(registry_, set), 0);

  // A record without properties gives none.
  item = NewItem("/bare");
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "d"), 0);
  VyrImportItem_Delete(item);
  stored = VyrImportItem_New(nullptr, nullptr);
  ASSERT_EQ(VyrRegistry_GetItem(registry_, stored, 0, "c", "d", "/bare"), 0);
  // A record stored without properties leaves the list null.
  EXPECT_EQ(stored->properties, nullptr);
  VyrImportItem_Delete(stored);
}

// The session format is read from norbrtl.conf. DateFormat=6 with '/' separators gives
// month/day/year, so 1706961600 (2024-02-03 12:00 UTC) becomes 02/03/2024. TZ is pinned to UTC0
// and tzset is called so the local day and time equal UTC.
TEST_F(RegistryTest, DatesFollowTheSessionFormat) {
  std::ofstream(dir_->path() + "/norbrtl/norbrtl.conf") << "DateFormat=6\nDateSeparators=//\n";
  testsupport::ScopedEnv zone("TZ", "UTC0");
  tzset();
  ASSERT_NE(open(), nullptr);
  VyrImportItem* item = NewItem("/dated");
  VyrTimestamp_SetSeconds(&item->timestamp, 1706961600);
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "d"), 0);
  VyrImportItem_Delete(item);
  EXPECT_EQ(items("c", "d", "/dated", "I_TIMESTAMP_D"), Items{"02/03/2024"});
  EXPECT_EQ(items("c", "d", "/dated", "I_TIMESTAMP_T"), Items{"12:00:00"});
  EXPECT_TRUE(logged("Assigning timestamp date \"02/03/2024\""));
}

TEST_F(RegistryTest, APutWhoseAccessListCannotBeWrittenFailsWhole) {
  // The design lacks I_ACL_NOGROUPS but is marked compatible, so the store still opens.
  makeStore("NOACL", DesignText({"I_ACL_NOGROUPS"}, true));
  ASSERT_NE(open("NOACL"), nullptr);
  VyrImportItem* item = NewItem("/secret");
  VyrImportItem_AddAcl(item, "ann", 0, 0);
  // An access list of users only succeeds, because I_ACL_USERS exists.
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "d"), 0);
  VyrImportItem_AddAcl(item, "staff", 1, 1);  // its field is missing from the design
  // Adding a denied group makes the whole put fail with a write error, and the stored record keeps
  // its earlier users.
  EXPECT_EQ(VyrRegistry_PutItem(registry_, item, "c", "d"), VYR_REGISTRY_WRITE_ERROR);
  EXPECT_TRUE(logged("Unable to set ACL for item /secret (fields not found)"));
  EXPECT_EQ(items("c", "d", "/secret", "I_ACL_USERS", 0, "NOACL"), Items{"ann"});  // the stored record as it was
  VyrImportItem* fresh = NewItem("/fresh");
  VyrImportItem_AddAcl(fresh, "staff", 1, 1);
  EXPECT_EQ(VyrRegistry_PutItem(registry_, fresh, "c", "d"), VYR_REGISTRY_WRITE_ERROR);
  // A new item whose access list cannot be written leaves no record behind at all.
  EXPECT_FALSE(recordExists(itemstore::ItemRecordName("c", "d", "/fresh"), "NOACL"));
  VyrImportItem_Delete(fresh);
  VyrImportItem_Delete(item);
}

TEST_F(RegistryTest, RenameMovesTheRecordAndRefusesATakenName) {
  ASSERT_NE(open(), nullptr);
  for (const char* id : {"/old", "/taken"}) {
    VyrImportItem* item = NewItem(id);
    VyrImportItem_AddValue(item, TextValue("content", id));
    ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "d"), 0);
    VyrImportItem_Delete(item);
  }
  VyrImportItem* rename = NewItem("/taken");
  // The old id names the record to move; the item's own id is the target name.
  VyrImportItem_SetAcpOldid(rename, "/old");
  // The target /taken already exists, so the rename is refused and both records stay as they were.
  EXPECT_EQ(VyrRegistry_RenameItem(registry_, rename, "c", "d"), VYR_REGISTRY_WRITE_ERROR);
  EXPECT_TRUE(logged("Unable to rename item /old from c datasource d"));
  EXPECT_EQ(items("c", "d", "/old", "I_ID"), Items{"/old"});
  EXPECT_EQ(items("c", "d", "/taken", "V_TEXT", 1), Items{"/taken"});

  VyrImportItem* moved = NewItem("/new");
  VyrImportItem_SetAcpOldid(moved, "/old");
  ASSERT_EQ(VyrRegistry_RenameItem(registry_, moved, "c", "d"), 0);
  EXPECT_FALSE(recordExists(itemstore::ItemRecordName("c", "d", "/old")));
  EXPECT_EQ(items("c", "d", "/new", "I_ID"), Items{"/new"});
  // The moved record keeps its parts: the value text of /new is still "/old".
  EXPECT_EQ(items("c", "d", "/new", "V_TEXT", 1), Items{"/old"});
  // Nothing left to rename.
  EXPECT_EQ(VyrRegistry_RenameItem(registry_, moved, "c", "d"), VYR_REGISTRY_READ_ERROR);
  VyrImportItem_Delete(moved);
  VyrImportItem_Delete(rename);
}

TEST_F(RegistryTest, DeleteRemovesOnlyItsOwnRecord) {
  ASSERT_NE(open(), nullptr);
  VyrImportItem* item = NewItem("/x");
  // The same item put under two data sources gives two separate records.
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "one"), 0);
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "c", "two"), 0);
  EXPECT_EQ(VyrRegistry_DeleteItem(registry_, "c", "one", "/x"), 0);
  // A second delete finds nothing and gives a read error, while the record under "two" stays.
  EXPECT_EQ(VyrRegistry_DeleteItem(registry_, "c", "one", "/x"), VYR_REGISTRY_READ_ERROR);
  EXPECT_EQ(items("c", "two", "/x", "I_ID"), Items{"/x"});
  VyrImportItem_Delete(item);
}

TEST_F(RegistryTest, JoinedNamesThatCollideNeverShareARecord) {
  ASSERT_NE(open(), nullptr);
  // "a" + "b/x" + "c" and "a/b" + "x" + "c" hash the same joined text.
  ASSERT_EQ(itemstore::ItemRecordName("a", "b/x", "c"), itemstore::ItemRecordName("a/b", "x", "c"));
  VyrImportItem* item = NewItem("c");
  ASSERT_EQ(VyrRegistry_PutItem(registry_, item, "a", "b/x"), 0);
  // The colliding name is refused and does not overwrite the record. C_DATASOURCE still reads
  // "b/x", and the lookup and delete under "a/b"/"x" also fail.
  EXPECT_EQ(VyrRegistry_PutItem(registry_, item, "a/b", "x"), VYR_REGISTRY_WRITE_ERROR);
  EXPECT_EQ(VyrRegistry_GetItem(registry_, item, 0, "a/b", "x", "c"), VYR_REGISTRY_READ_ERROR);
  EXPECT_EQ(VyrRegistry_DeleteItem(registry_, "a/b", "x", "c"), VYR_REGISTRY_READ_ERROR);
  EXPECT_EQ(items("a", "b/x", "c", "C_DATASOURCE"), Items{"b/x"});
  VyrImportItem_Delete(item);
}

TEST_F(RegistryTest, ItemTimesOfOneDataSourceInOnePass) {
  ASSERT_NE(open(), nullptr);
  const std::string longId = "/long/" + std::string(3000, 'x');  // a value kept apart from its row
  struct Stored {
    std::string id;
    const char* connector;
    const char* dataSource;
    uint64_t timestamp;
    uint64_t expiry;
  } stored[] = {{"/a", "c", "d", 100, 0},   {longId, "c", "d", 200, 300}, {"/none", "c", "d", 0, 0},
                {"/a", "c", "other", 5, 0}, {"/b", "other", "d", 6, 0},   {"/c", "c", "D", 7, 0}};
  // A zero time is left unset and is reported back as 0.
  for (const Stored& s : stored) {
    VyrImportItem* item = NewItem(s.id);
    if (s.timestamp != 0) VyrTimestamp_SetSeconds(&item->timestamp, s.timestamp);
    if (s.expiry != 0) VyrTimestamp_SetSeconds(&item->expiry, s.expiry);
    ASSERT_EQ(VyrRegistry_PutItem(registry_, item, s.connector, s.dataSource), 0);
    VyrImportItem_Delete(item);
  }
  using Times = std::map<std::string, std::pair<uint64_t, uint64_t>>;
  Times times;
  // A lambda without captures converts to the plain function pointer the registry takes; the user
  // pointer carries the map.
  auto collect = [](void* user, const char* id, uint64_t timestamp, uint64_t expiry) {
    (*static_cast<Times*>(user))[id] = {timestamp, expiry};
  };
  ASSERT_EQ(VyrRegistry_ReadItemTimes(registry_, "c", "d", collect, &times), 0);
  // Only c/d records are reported. The same id under another data source, another connector, and
  // data source "D" are all left out, so the data source match here is case-sensitive.
  EXPECT_EQ(times, (Times{{"/a", {100, 0}}, {longId, {200, 300}}, {"/none", {0, 0}}}));
  // A null callback is refused as an invalid argument.
  EXPECT_EQ(VyrRegistry_ReadItemTimes(registry_, "c", "d", nullptr, nullptr), VYR_REGISTRY_INVALID_ARGUMENT);
}

// Two scans of one data source at once: a put of a name that the other
// process created meanwhile becomes an update of that record.
TEST_F(RegistryTest, TwoProcessesPuttingTheSameItemsBothSucceed) {
  ASSERT_NE(open(), nullptr);
  const std::string conf = dir_->path() + "/vyr.conf";
  constexpr int kItems = 300;
  // Each Putter starts its process in the constructor, so both run at the same time; finish waits
  // for each and collects its error output.
  Putter first(conf, "/same/", kItems);
  Putter second(conf, "/same/", kItems);
  std::string errors;
  EXPECT_EQ(first.finish(&errors), 0) << errors;
  EXPECT_EQ(second.finish(&errors), 0) << errors;
  for (int i = 0; i < kItems; ++i) {
    std::string id = "/same/" + std::to_string(i);
    ASSERT_EQ(items("c", "d", id, "I_ID"), Items{id});
    // One part per id shows the two writers did not duplicate values when one put became an update
    // of the other's record.
    ASSERT_EQ(partCount("c", "d", id), 1) << id;
  }
}

}  // namespace
}  // namespace itemstoretest
