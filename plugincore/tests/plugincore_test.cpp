// The pieces both plug-in frameworks build on: settings resolution, the
// entry table, owned property lists and the framework's last error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/config.h"
#include "plugincore/entry_table.h"
#include "plugincore/framework_log.h"
#include "plugincore/owned_strings.h"
#include "plugincore/plugin_settings.h"
#include "test_support.h"

namespace {

using testsupport::TempDir;

// Owns a configuration opened for one test and closes it when the test ends.
struct ConfigFile {
  explicit ConfigFile(const std::string& path) : config(Config_Open(path.c_str())) {}
  ~ConfigFile() { Config_Close(config); }
  Config* config;
};

TEST(PluginSettingsTest, PathsResolveAgainstTheirOwnDirectories) {
  TempDir dir;
  std::string path = dir.write("host.conf",
                               "WorkDir=./work\n"
                               "PlugDir=./plugins\n"
                               "[one]\n"
                               "Lib=./libone.so\n"
                               "Abs=/opt/lib.so\n"
                               "ScratchDir=./scratch\n"
                               "Label=./not-a-path\n");
  ConfigFile file(path);
  ASSERT_NE(file.config, nullptr);
  plugincore::SettingsBases bases;
  bases.root = Config_GetSection(file.config, "");
  bases.configDir = plugincore::ConfigFileDirectory(path.c_str());
  // sectionDir comes from the root's PlugDir made absolute against the file's directory:
  // "./plugins" becomes dir/plugins, as the next assertion checks.
  bases.sectionDir = plugincore::RootDirectory(bases.root, bases.configDir, "PlugDir");
  ASSERT_EQ(bases.configDir, dir.path());
  ASSERT_EQ(bases.sectionDir, dir.path() + "/plugins");

  ConfigSection* one = Config_GetSection(file.config, "one");
  // Lib is found in [one] and joined to sectionDir. WorkDir is absent there, so the root's value
  // is joined to configDir. An absolute value stays as written, and a key found nowhere gives "".
  struct Case {
    const char* key;
    std::string expected;
  } cases[] = {
      {"Lib", dir.path() + "/plugins/./libone.so"},  // the section's own value
      {"WorkDir", dir.path() + "/./work"},           // the root's value, against the file's directory
      {"Abs", "/opt/lib.so"},
      {"Missing", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plugincore::ResolvePath(one, bases, c.key), c.expected) << c.key;

  std::vector<std::string> values;
  // Entries are walked in file order through first and next; only ScratchDir both starts with "."
  // and has "Dir" in its key, so Label's "./not-a-path" stays as written.
  for (ConfigEntry* item = one->first; item != nullptr; item = item->next) {
    values.push_back(plugincore::PropertyValue(item, bases.sectionDir));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"./libone.so", "/opt/lib.so", dir.path() + "/plugins/./scratch",
                                              "./not-a-path"}));
  EXPECT_EQ(plugincore::ParseBoolean("yes"), 1);
  EXPECT_EQ(plugincore::ParseBoolean("on"), 0);
  EXPECT_EQ(plugincore::ParseBoolean(nullptr), 0);
}

struct Named {
  char* name;
  int order;
};

TEST(EntryTableTest, InsertsFindsWithoutCaseAndEmptiesLastFirst) {
  plugincore::EntryTable<Named, 2> table;
  std::vector<Named> entries = {
      {const_cast<char*>("Alpha"), 0}, {const_cast<char*>("beta"), 1}, {const_cast<char*>("Gamma"), 2}};
  ASSERT_TRUE(table.append(&entries[0]));
  ASSERT_TRUE(table.append(&entries[2]));
  ASSERT_TRUE(table.insert(1, &entries[1]));  // past the first growth
  EXPECT_EQ(table.count(), 3);
  EXPECT_EQ(table.find(&Named::name, "BETA"), &entries[1]);
  EXPECT_EQ(table.find(&Named::name, "delta"), nullptr);
  // Index 3 is one past the last of three entries and yields null.
  EXPECT_EQ(table.at(3), nullptr);
  std::vector<int> popped;
  while (Named* entry = table.popLast()) popped.push_back(entry->order);
  EXPECT_EQ(popped, (std::vector<int>{2, 1, 0}));
  table.release();
}

struct Property {
  char* key;
  char* value;
};

TEST(OwnedStringsTest, PropertiesAndStringsAreCopies) {
  Property* list = nullptr;
  int32_t count = 0;
  char name[] = "Key";
  // A null value is stored as an empty string, as checked below.
  ASSERT_TRUE(plugincore::AppendProperty(&list, &count, &Property::key, &Property::value, name, nullptr));
  ASSERT_TRUE(plugincore::AppendProperty(&list, &count, &Property::key, &Property::value, "Other", "v"));
  // Changing the caller's buffer after the append must leave list[0].key as "Key".
  name[0] = 'X';
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0].key, "Key");
  EXPECT_STREQ(list[0].value, "");
  EXPECT_STREQ(list[1].value, "v");
  // FreeProperties resets both the list pointer and the count, as the next two checks show.
  plugincore::FreeProperties(&list, &count, &Property::key, &Property::value);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);

  char* field = nullptr;
  // A null value gives an empty string, not a null field.
  ASSERT_TRUE(plugincore::AssignString(&field, nullptr));
  EXPECT_STREQ(field, "");
  ASSERT_TRUE(plugincore::AssignString(&field, "text"));
  EXPECT_STREQ(field, "text");
  // The field holds a heap string after AssignString, so the test frees it with KvoMemFree.
  KvoMemFree(field);
}

struct LoggedLine {
  int level;
  int code;
  std::string text;
};

// The sink callback: user is the vector of lines passed to setSink.
void Collect(void* user, int level, int code, const char* text) {
  static_cast<std::vector<LoggedLine>*>(user)->push_back({level, code, text});
}

TEST(FrameworkLogTest, CallErrorsComposeFromThePluginsOwnError) {
  // A plug-in text is used as given, with its code. Code 0 and code 99, the unknownPluginCode
  // passed below, both become 900. A null text with code 12 keeps 12 but reads as unknown, and
  // codeInText decides whether "#0" appears.
  struct Case {
    int pluginCode;
    const char* pluginText;
    bool codeInText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {7, "disk full", true, 7, "Error when calling one.Convert: disk full"},
      {0, "", true, 900, "Unknown error #0 when calling one.Convert"},
      {99, "", false, 900, "Unknown error when calling one.Convert"},
      {12, nullptr, false, 12, "Unknown error when calling one.Convert"},
  };
  for (const Case& c : cases) {
    plugincore::FrameworkLog log;
    std::vector<LoggedLine> lines;
    // Sink level 2 matches the level setError logs at, so each composed error yields exactly one
    // line.
    log.setSink(&Collect, 2, &lines);
    EXPECT_EQ(log.setCallError("one", "Convert", c.pluginCode, c.pluginText, 99, 900, c.codeInText), c.expectedCode);
    char text[512];
    // copyOut fills text and returns the stored code.
    EXPECT_EQ(log.copyOut(text, sizeof(text)), c.expectedCode);
    EXPECT_STREQ(text, c.expectedText);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].text, c.expectedText);
  }
}

TEST(FrameworkLogTest, StoreAndClearDoNotLogAndLevelsAboveTheSinksAreDropped) {
  plugincore::FrameworkLog log;
  std::vector<LoggedLine> lines;
  log.setSink(&Collect, 1, &lines);
  // store sets the code without logging.
  log.store(5, "quiet");
  EXPECT_EQ(log.code(), 5);
  log.setError(6, "at level 2");  // above the sink's level 1
  // Level 1 is within the sink's level, so this is the only line collected, with its code 3 passed
  // through.
  log.logf(1, 3, "kept %d", 1);
  // clear resets the code to 0 and, like store, logs nothing.
  log.clear();
  EXPECT_EQ(log.code(), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "kept 1");
  EXPECT_EQ(lines[0].code, 3);
}

}  // namespace
