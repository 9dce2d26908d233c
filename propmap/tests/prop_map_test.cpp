// The property map's name lists, names and entries.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "propmap/prop_map.h"

namespace {

using List = std::vector<std::pair<std::string, std::string>>;

List names(const SPropMap* entry) {
  List result;
  for (const SPropMapName* n = entry->names; n != nullptr; n = n->next)
    result.emplace_back(n->name, n->separators != nullptr ? n->separators : "(none)");
  return result;
}

TEST(PropertyMapNames, ListsParseInReverseWithSeparators) {
  struct Case {
    const char* list;
    List names;
    int count;
  } cases[] = {
      {"Author, Creator[;]", {{"Creator", ";"}, {"Author", "(none)"}}, 2},
      // A name of blanks counts but makes no element; an empty one is dropped.
      {"x, ,y", {{"y", "(none)"}, {"x", "(none)"}}, 3},
      {",,x,", {{"x", "(none)"}}, 1},
      // Inside a set a comma is a separator and an opening bracket is dropped.
      {"k[[,;]", {{"k", ",;"}}, 1},
      {"a]b", {{"a]b", "(none)"}}, 1},
      {" Keywords [;,] , dc:subject", {{"dc:subject", "(none)"}, {"Keywords", ";,"}}, 2},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    SPropMap* entry = SPropMap_NewEntry("map", "FIELD", 0, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(SPropMap_ParseNames(entry, c.list), c.count) << c.list;
    EXPECT_EQ(names(entry), c.names) << c.list;
    SPropMap_Free(entry);
  }
}

TEST(PropertyMapEntries, NamesAreCutTrimmedAndJoinedInListOrder) {
  EXPECT_EQ(SPropMap_CopyName("  authors \t"), "authors");
  EXPECT_EQ(SPropMap_CopyName((std::string(64, 'k') + "tail").c_str()), std::string(64, 'k'));

  std::string longField = std::string(64, 'F') + "X";
  SPropMap* first = SPropMap_NewEntry("authors", longField.c_str(), 7, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->mapName, "authors");
  EXPECT_EQ(std::string(first->fieldName), std::string(64, 'F'));
  EXPECT_EQ(first->fieldNumber, 7);
  EXPECT_EQ(first->fieldType, 3);
  EXPECT_EQ(first->storedCount, 0);
  EXPECT_EQ(first->names, nullptr);
  EXPECT_EQ(first->next, nullptr);
  SPropMap_ParseNames(first, "Author,Creator[;]");
  EXPECT_EQ(SPropMap_JoinedNames(first), "Creator,Author");

  // A whole list goes in one call, names and texts with it.
  SPropMap* second = SPropMap_NewEntry("title", "TITLE", 0, 0);
  ASSERT_NE(second, nullptr);
  second->next = first;
  EXPECT_EQ(SPropMap_JoinedNames(second), "");
  SPropMap_Free(second);
  SPropMap_Free(nullptr);
}

}  // namespace
