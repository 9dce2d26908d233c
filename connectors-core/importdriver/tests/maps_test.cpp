// The map loaders: which lines become entries, in what order, and what is
// logged for the lines left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maps.h"
#include "test_support.h"

namespace {

// Gathers every line the logger hands to its callback so a test can search the log afterwards; the
// lines only grow until a test clears them.
struct Loaded {
  std::vector<std::string> lines;
  // Matches the callback attached in SetUp: the user pointer is cast back to Loaded and the line
  // is copied into a std::string, so the logger's buffer need not outlive the call.
  static void Collect(void* user, const char* line) { static_cast<Loaded*>(user)->lines.push_back(line); }
  // True as soon as any collected line contains the fragment anywhere; an empty log gives false.
  bool has(const std::string& fragment) const {
    for (const std::string& line : lines) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
};

class MapsTest : public ::testing::Test {
protected:
  void SetUp() override {
    logger_ = Logger_New(5, nullptr, 0);
    // The callback is attached right after the logger is made, so every line a loader logs lands
    // in log_; TearDown deletes the logger.
    Logger_SetCallback(logger_, Loaded::Collect, &log_);
    // The property config the map loader reads from the config directory: keywords maps to two
    // names, one with the separator ";", empty has no names, and blank holds only a space and a
    // comma, which yields no valid name.
    dir_.write("conf/std_properties.conf",
               "title=dc:title\nkeywords=meta:keyword[;],dc:subject\nempty=\nblank= , \nauthors=dc:creator[;]\n");
  }
  void TearDown() override { Logger_Delete(logger_); }
  // Relative map paths resolve under this directory's vyr.importds.d: the first test writes
  // conf/vyr.importds.d/docs.map and loads it as "./docs.map".
  std::string conf() const { return dir_.path() + "/conf"; }

  testsupport::TempDir dir_;
  Logger* logger_ = nullptr;
  Loaded log_;
};

// Renders an entry's names in list order, space-separated, with separators in brackets: dc:subject
// then meta:keyword with ";" gives "dc:subject meta:keyword[;]".
std::string Names(const SPropMap* entry) {
  std::string out;
  for (const SPropMapName* n = entry->names; n != nullptr; n = n->next) {
    out += std::string(out.empty() ? "" : " ") + n->name +
           (n->separators != nullptr ? "[" + std::string(n->separators) + "]" : "");
  }
  return out;
}

// Only keys with names in std_properties.conf become entries, and spaces around key and value are
// trimmed. The list runs from the last kept line to the first. Nothing after the [named] header is
// taken, so authors is absent.
TEST_F(MapsTest, PropertyMapKeepsKnownLinesTheLastFirst) {
  std::string path =
      dir_.write("conf/vyr.importds.d/docs.map",
                 " title = X_TITLE \nunknown=X_OTHER\nempty=X_EMPTY\nblank=X_BLANK\nkeywords=X_KEYWORDS\n"
                 "[named]\nauthors=X_AUTHOR\n");
  SPropMap* map = SPropMap_InitFromFile("./docs.map", conf(), logger_);
  ASSERT_NE(map, nullptr);
  struct Expected {
    const char* key;
    const char* field;
    const char* names;
  } expected[] = {{"keywords", "X_KEYWORDS", "dc:subject meta:keyword[;]"}, {"title", "X_TITLE", "dc:title"}};
  const SPropMap* entry = map;
  for (const Expected& e : expected) {
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->mapName, e.key);
    EXPECT_STREQ(entry->fieldName, e.field);
    EXPECT_EQ(Names(entry), e.names);
    EXPECT_EQ(entry->fieldNumber, 0);
    entry = entry->next;
  }
  EXPECT_EQ(entry, nullptr);
  // A key missing from std_properties.conf and a key whose names are all blank are both logged
  // with their whole line. A key with an empty name list is skipped without a word.
  EXPECT_TRUE(log_.has("No document property names specified for property mapping unknown=X_OTHER"));
  EXPECT_TRUE(log_.has("No valid document property names found for property mapping blank=X_BLANK"));
  EXPECT_FALSE(log_.has("X_EMPTY"));
  // The registration line joins the names with commas and leaves the separators out.
  EXPECT_TRUE(log_.has("Document property mapping registered: keywords=X_KEYWORDS for dc:subject,meta:keyword"));
  SPropMap_Free(map);
  (void)path;
}

TEST_F(MapsTest, PropertyMapFailuresAreLoggedWithTheirCodes) {
  struct Case {
    const char* path;
    std::string configDir;
    const char* line;
  } cases[] = {
      {"", conf(), "#50001 Invalid arguments supplied: filename missing"},
      {"/no/such.map", conf(), "Unable to open config file \"/no/such.map\""},
      {"/x.map", "", "#50999 Orvoqel configuration directory not found"},
  };
  // Every failing call returns null. The log is cleared per case so has() sees only that case, and
  // on failure the first logged line is streamed.
  for (const Case& c : cases) {
    log_.lines.clear();
    EXPECT_EQ(SPropMap_InitFromFile(c.path, c.configDir, logger_), nullptr) << c.path;
    EXPECT_TRUE(log_.has(c.line)) << c.path << ": " << (log_.lines.empty() ? "" : log_.lines[0]);
  }
  // The map file exists, but the other temporary directory has no std_properties.conf, so the load
  // fails on that path under the given directory.
  std::string map = dir_.write("plain.map", "title=X_TITLE\n");
  testsupport::TempDir other;
  EXPECT_EQ(SPropMap_InitFromFile(map.c_str(), other.path(), logger_), nullptr);
  EXPECT_TRUE(log_.has("Unable to open property config file " + other.path() + "/std_properties.conf"));
}

TEST_F(MapsTest, NamesLongerThanSixtyFourCharactersAreRefused) {
  // A section with an empty name and null other members is enough, since the name length is
  // refused first.
  ConfigSection section{const_cast<char*>(""), nullptr, nullptr};
  // Sixty-five characters is one past the limit of 64 named in the logged message.
  std::string longName(65, 'k');
  EXPECT_EQ(SPropMap_InitEntry(longName.c_str(), "X_TITLE", &section, logger_), nullptr);
  EXPECT_TRUE(log_.has("names are limited to 64 characters"));
}

// Renders a mapping list as source>target strings in list order.
std::vector<std::string> Pairs(const SUGMapping* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(std::string(list->source) + ">" + list->target);
  return out;
}

TEST_F(MapsTest, UserMapFirstLineOfANameCountsAndFieldsDefault) {
  // Under [config], the empty DeniedGroupsTargetField and the two keys not given fall back to
  // their defaults. Under [users], one name appears twice with different case.
  std::string path = dir_.write("users.map",
                                "[config]\nAllowedUsersTargetField=F_USERS\nDeniedGroupsTargetField=\n"
                                "[users]\nAlice=A1\nALICE=A2\nbob=B1\n[groups]\nstaff=READERS\n");
  SUGMapConf* map = SUGMapConf_InitFromFile(path.c_str(), logger_);
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(map->allowedUsersField, "F_USERS");
  EXPECT_STREQ(map->allowedGroupsField, "I_OACL_GROUPS");
  EXPECT_STREQ(map->deniedUsersField, "I_OACL_NOUSERS");
  EXPECT_STREQ(map->deniedGroupsField, "I_OACL_NOGROUPS");
  // The first line for a name wins regardless of case, so the second spelling and A2 are dropped.
  // Entries come out last first.
  EXPECT_EQ(Pairs(map->users), (std::vector<std::string>{"bob>B1", "Alice>A1"}));
  EXPECT_EQ(Pairs(map->groups), std::vector<std::string>{"staff>READERS"});
  EXPECT_TRUE(log_.has("User mapping loaded: Alice --> A1"));
  EXPECT_TRUE(log_.has("Group mapping loaded: staff --> READERS"));
  SUGMapConf_Free(map);

  // An empty filename also returns null, and a missing file logs its quoted path.
  EXPECT_EQ(SUGMapConf_InitFromFile("", logger_), nullptr);
  EXPECT_EQ(SUGMapConf_InitFromFile("/no/such.usermap", logger_), nullptr);
  EXPECT_TRUE(log_.has("Unable to open config file \"/no/such.usermap\""));
}

}  // namespace
