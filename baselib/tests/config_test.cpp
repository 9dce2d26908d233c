/*
 * Tests the configuration reader. Config_Open builds a list of sections, each a list of key/value
 * entries, starting with an unnamed section. Lookups ignore case and return the first match, and
 * Config_SetEntry replaces or prepends. Config_TokenizeValue splits a value, and Config_DirOpen
 * merges the *.conf files of a directory named in the configuration. ConfigPtr closes each
 * configuration with Config_Close, and TempDir holds the files.
 */
#include "baselib/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::TempDir;

struct ConfigDeleter {
  // Lets unique_ptr release a Config through Config_Close.
  void operator()(Config* c) const { Config_Close(c); }
};
using ConfigPtr = std::unique_ptr<Config, ConfigDeleter>;

ConfigPtr open(const std::string& path) {
  return ConfigPtr(Config_Open(path.c_str()));
}

// The whole tree as (section, key, value) triples in list order.
std::vector<std::string> dump(const Config* c) {
  std::vector<std::string> out;
  for (const ConfigSection* s = c->first; s != nullptr; s = s->next) {
    out.push_back("[" + std::string(s->name) + "]");
    for (const ConfigEntry* e = s->first; e != nullptr; e = e->next) {
      out.push_back(std::string(e->key) + "=" + e->value);
    }
  }
  return out;
}

// Returns null when the section or the key is missing, since Config_GetEntry accepts a null
// section.
const char* value(Config* c, const char* section, const char* key) {
  ConfigEntry* e = Config_GetEntry(Config_GetSection(c, section), key);
  return e != nullptr ? e->value : nullptr;
}

TEST(ConfigOpen, ParsesLinesCommentsHeadersAndEntries) {
  TempDir dir;
  std::string path = dir.write("a.conf",
                               "top=1\r\n"
                               "# comment\n"
                               "; comment\n"
                               "' comment\n"
                               "// comment\n"
                               "\n"
                               "   Key = a = b   \n"
                               "Flag\n"
                               "[ Name ]x\n"
                               "v=#not a comment\n"
                               "\t[open\n"
                               "k=v\r\n"
                               "[a]b]\n"
                               "last=line without newline");
  ConfigPtr c = open(path);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->path, path.c_str());
  // Lines starting with #, ;, ' or // are comments, but a # after '=' stays in the value. Keys and
  // values are trimmed and only the first '=' splits. A key without '=' gets an empty value. A
  // header keeps inner blanks and drops text after its last ']', and an unclosed header runs to
  // the end of the line.
  EXPECT_EQ(dump(c.get()),
            (std::vector<std::string>{"[]", "top=1", "Key=a = b", "Flag=", "[ Name ]", "v=#not a comment", "[open]",
                                      "k=v", "[a]b]", "last=line without newline"}));
}

TEST(ConfigOpen, CommentsOnlyOrEmptyGiveOneUnnamedSection) {
  TempDir dir;
  for (const char* text : {"# only\n; comments\n\n", ""}) {
    ConfigPtr c = open(dir.write("c.conf", text));
    ASSERT_TRUE(c);
    // Even with no entries, the unnamed section exists.
    EXPECT_EQ(dump(c.get()), std::vector<std::string>{"[]"});
  }
}

TEST(ConfigOpen, LongLineIsReadAsPiecesOf1023Bytes) {
  TempDir dir;
  std::string first(1023, 'a');
  std::string rest = std::string(400, 'b') + "=" + std::string(76, 'c');
  ConfigPtr c = open(dir.write("long.conf", first + rest + "\nnext=1\n"));
  ASSERT_TRUE(c);
  // The first 1023 'a' bytes are taken as a key with an empty value; the remaining 477 bytes are
  // parsed as a line of their own, giving 400 'b' as key and 76 'c' as value.
  EXPECT_EQ(dump(c.get()), (std::vector<std::string>{"[]", first + "=", rest, "next=1"}));
}

TEST(ConfigOpen, MissingFileOrDirectoryGivesNull) {
  TempDir dir;
  EXPECT_EQ(Config_Open(dir.file("none.conf").c_str()), nullptr);
  // A directory cannot be opened as a configuration and also gives null.
  EXPECT_EQ(Config_Open(dir.path().c_str()), nullptr);
  EXPECT_EQ(Config_Open(nullptr), nullptr);
  Config_Close(nullptr);
}

TEST(ConfigLookup, SectionsAndEntriesIgnoreCaseAndFindTheFirst) {
  TempDir dir;
  ConfigPtr c = open(dir.write("l.conf",
                               "k=unnamed\n"
                               "[adapter]\nKey=1\nkey=2\n"
                               "[ADAPTER]\nkey=3\n"
                               "[]\nk=named-empty\n"));
  ASSERT_TRUE(c);
  // An empty or null name selects the unnamed first section, not the later "[]" header.
  EXPECT_EQ(Config_GetSection(c.get(), ""), c->first);
  EXPECT_EQ(Config_GetSection(c.get(), nullptr), c->first);
  // Both the section and the key are found regardless of case, and "Key=1" wins over "key=2"
  // because it comes first.
  EXPECT_STREQ(value(c.get(), "ADAPTER", "KEY"), "1");
  EXPECT_STREQ(value(c.get(), "", "k"), "unnamed");
  EXPECT_EQ(Config_GetSection(c.get(), "missing"), nullptr);
  EXPECT_EQ(Config_GetSection(nullptr, ""), nullptr);
  EXPECT_EQ(Config_GetEntry(nullptr, "k"), nullptr);
  EXPECT_EQ(Config_GetEntry(c->first, "missing"), nullptr);
}

TEST(ConfigSetEntry, ReplacesFirstOrAddsAtHead) {
  TempDir dir;
  ConfigPtr c = open(dir.write("s.conf", "[s]\na=1\nA=2\nb=3\n"));
  ConfigSection* s = Config_GetSection(c.get(), "s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Config_SetEntry(s, "a", "x"), 0);
  EXPECT_EQ(Config_SetEntry(s, "New", "y"), 0);
  // Setting "a" replaces the first case-insensitive match in place and leaves "A=2"; the unknown
  // key "New" is put at the head of the section.
  EXPECT_EQ(dump(c.get()), (std::vector<std::string>{"[]", "[s]", "New=y", "a=x", "A=2", "b=3"}));
  EXPECT_EQ(Config_SetEntry(nullptr, "a", "x"), -1);
  EXPECT_EQ(Config_SetEntry(s, nullptr, "x"), -1);
}

TEST(ConfigTokenize, SplitsTrimsAndSkipsEmptyTokens) {
  TempDir dir;
  ConfigPtr c = open(dir.write("t.conf", "list= a , b,,  c d ,\nempty=\n"));
  std::vector<std::string> tokens;
  // user arrives as the vector to fill.
  auto collect = [](void* user, const char* token) { static_cast<std::vector<std::string>*>(user)->push_back(token); };
  EXPECT_EQ(Config_TokenizeValue(Config_GetEntry(c->first, "list"), ',', collect, &tokens), 0);
  // Tokens are trimmed and inner blanks as in "c d" stay; empty tokens between commas or after the
  // last one are dropped.
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c d"}));
  tokens.clear();
  EXPECT_EQ(Config_TokenizeValue(Config_GetEntry(c->first, "empty"), ',', collect, &tokens), 0);
  EXPECT_TRUE(tokens.empty());
  EXPECT_EQ(Config_TokenizeValue(nullptr, ',', collect, &tokens), -1);
  // A null callback is refused.
  EXPECT_EQ(Config_TokenizeValue(c->first->first, ',', nullptr, &tokens), -1);
}

class ConfigDirOpen : public ::testing::Test {
protected:
  TempDir dir;
};

TEST_F(ConfigDirOpen, MergesFilesInCaseInsensitiveNameOrder) {
  std::string main = dir.write("main.conf",
                               "ConfigDir=conf.d\n"
                               "top=main\n"
                               "[Adapter]\nkeep=main\nshared=main\n"
                               "[adapter]\nsecond=main\n");
  // "b.CONF" sorts between "a.conf" and "C.conf" without regard to case.
  dir.write("conf.d/C.conf", "[ADAPTER]\nshared=C\n");
  dir.write("conf.d/a.conf", "top=a\n[adapter]\nshared=a\nonlyA=a\n[extra]\nx=1\ny=2\n");
  dir.write("conf.d/b.CONF", "[EXTRA]\nx=b\n");
  // Neither the ".bak" nor the ".txt" file is merged, and the directory named dir.conf is skipped.
  dir.write("conf.d/ignored.conf.bak", "top=bak\n");
  dir.write("conf.d/notes.txt", "top=txt\n");
  std::filesystem::create_directories(dir.file("conf.d/dir.conf"));

  ConfigPtr c = open(main);
  ASSERT_EQ(Config_DirOpen(c.get(), nullptr, nullptr), 0);
  // Merged entries go to the first section of the same name, regardless of case. Existing keys are
  // replaced in place (top by a, shared by a and then C), and new keys are prepended (onlyA). The
  // second [adapter] stays untouched. A section unknown to main.conf ([extra]) is appended with
  // its entries in file order, and x is then replaced from b.CONF.
  EXPECT_EQ(dump(c.get()),
            (std::vector<std::string>{"[]", "ConfigDir=conf.d", "top=a", "[Adapter]", "onlyA=a", "keep=main",
                                      "shared=C", "[adapter]", "second=main", "[extra]", "x=b", "y=2"}));
}

TEST_F(ConfigDirOpen, NamedSectionAndKeyAndAbsoluteDirectory) {
  std::string other = dir.path() + "/elsewhere";
  dir.write("elsewhere/x.conf", "[s]\nfrom=abs\n");
  ConfigPtr c = open(dir.write("main.conf", "[Dirs]\nExtra=" + other + "\n"));
  // An absolute directory is used as it stands, and the section and key names match regardless of
  // case.
  EXPECT_EQ(Config_DirOpen(c.get(), "dirs", "EXTRA"), 0);
  EXPECT_STREQ(value(c.get(), "s", "from"), "abs");
}

TEST_F(ConfigDirOpen, MissingConfigSectionOrEntryIsAnError) {
  ConfigPtr c = open(dir.write("main.conf", "[s]\nConfigDir=none\n"));
  EXPECT_EQ(Config_DirOpen(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Config_DirOpen(c.get(), "missing", nullptr), -1);
  EXPECT_EQ(Config_DirOpen(c.get(), nullptr, nullptr), -1);  // the unnamed section has no ConfigDir
  // A missing directory is not an error and changes nothing.
  EXPECT_EQ(Config_DirOpen(c.get(), "s", nullptr), 0);
  // The failed calls and the missing directory left the tree as it was read.
  EXPECT_EQ(dump(c.get()), (std::vector<std::string>{"[]", "[s]", "ConfigDir=none"}));
}

TEST_F(ConfigDirOpen, RelativeDirectoryOfBareFileNameIsBelowCurrentDirectory) {
  dir.write("main.conf", "ConfigDir=sub\n");
  dir.write("sub/x.conf", "merged=yes\n");
  std::string old = std::filesystem::current_path();
  // Moving into the directory gives "main.conf" no directory part; the old directory is restored
  // before any check on rc, so a failure cannot leave the process elsewhere, and -2 marks a failed
  // open.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ConfigPtr c = open("main.conf");
  int rc = c ? Config_DirOpen(c.get(), nullptr, nullptr) : -2;
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(value(c.get(), nullptr, "merged"), "yes");
}

}  // namespace
