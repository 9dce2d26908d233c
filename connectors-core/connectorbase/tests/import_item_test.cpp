// The import item model: ownership of every block, list orders, flags and
// the content setters. Run under the sanitizer build for leaks and
// double frees.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/memory.h"
#include "connectorbase/import_item.h"

namespace {

// Follows next from the head and collects names in list order; a null head gives an empty vector.
std::vector<std::string> Names(const VyrProperty* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

// The same walk for ACL chains.
std::vector<std::string> Names(const VyrAcl* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

TEST(ImportItem, NewCopiesTextsAndSetsFlags) {
  // With both texts null, the id and secondText become empty strings, the flags stay zero, the
  // change kind is UPDATED and no timestamp is set.
  VyrImportItem* empty = VyrImportItem_New(nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty->id, "");
  EXPECT_STREQ(empty->secondText, "");
  EXPECT_EQ(empty->flags, 0u);
  EXPECT_EQ(empty->changeKind, VYR_CHANGE_UPDATED);
  EXPECT_EQ(empty->timestamp.kind, VYR_TIME_NONE);
  VyrImportItem_Delete(empty);

  std::string id = "/data/a.txt";
  VyrImportItem* item = VyrImportItem_New(id.c_str(), "second");
  ASSERT_NE(item, nullptr);
  id[1] = 'X';  // the item holds its own copy
  EXPECT_STREQ(item->id, "/data/a.txt");
  // Given an id and a second text, both HAS_ID and HAS_TIMESTAMP are set, although the timestamp
  // kind is still NONE.
  EXPECT_EQ(item->flags, VYR_ITEM_HAS_ID | VYR_ITEM_HAS_TIMESTAMP);
  EXPECT_EQ(item->timestamp.kind, VYR_TIME_NONE);
  VyrImportItem_Delete(item);
}

TEST(ImportItem, ListOrdersAndIgnoredEntries) {
  VyrImportItem* item = VyrImportItem_New("i", nullptr);
  // Properties are put at the head, so a, b, c reads back as c, b, a; the entries with a null name
  // or a null value are dropped.
  for (const char* name : {"a", "b", "c"}) VyrImportItem_AddProperty(item, name, "v");
  VyrImportItem_AddProperty(item, nullptr, "v");
  VyrImportItem_AddProperty(item, "n", nullptr);
  EXPECT_EQ(Names(item->properties), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_TRUE(item->flags & VYR_ITEM_HAS_PROPERTIES);

  // ACLs are appended at the tail, so insertion order is kept; names starting with 'g' are added
  // as groups, and empty or null names are ignored.
  for (const char* name : {"u1", "u2", "g1"}) VyrImportItem_AddAcl(item, name, name[0] == 'g', 0);
  VyrImportItem_AddAcl(item, "", 0, 0);
  VyrImportItem_AddAcl(item, nullptr, 0, 0);
  EXPECT_EQ(Names(item->aclHead), (std::vector<std::string>{"u1", "u2", "g1"}));
  EXPECT_EQ(item->aclTail->isGroup, 1u);
  // Orvo ACLs form a list of their own: one entry makes head equal to tail. Adding ACLs sets no
  // HAS_VALUES flag.
  VyrImportItem_AddOrvoAcl(item, "dbuser", 0, 1);
  ASSERT_NE(item->orvoAclHead, nullptr);
  EXPECT_EQ(item->orvoAclHead->deny, 1u);
  EXPECT_EQ(item->orvoAclHead, item->orvoAclTail);
  EXPECT_FALSE(item->flags & VYR_ITEM_HAS_VALUES);

  // Links are appended, and the second argument is stored as the ignored flag; a null link adds
  // nothing.
  VyrImportItem_AddLink(item, "l1", 0);
  VyrImportItem_AddLink(item, "l2", 1);
  VyrImportItem_AddLink(item, nullptr, 1);
  ASSERT_NE(item->linkHead, nullptr);
  EXPECT_STREQ(item->linkHead->link, "l1");
  EXPECT_STREQ(item->linkTail->link, "l2");
  EXPECT_EQ(item->linkTail->ignored, 1u);
  EXPECT_TRUE(item->flags & VYR_ITEM_HAS_LINKS);

  // Values are appended and the item takes them over; only the item is deleted below. A null value
  // is ignored, and a value made with a null name gets an empty name.
  VyrImportValue* first = VyrImportValue_New("content");
  VyrImportValue* second = VyrImportValue_New(nullptr);
  VyrImportItem_AddValue(item, first);
  VyrImportItem_AddValue(item, second);
  VyrImportItem_AddValue(item, nullptr);
  EXPECT_EQ(item->valueHead, first);
  EXPECT_EQ(item->valueTail, second);
  EXPECT_STREQ(second->name, "");
  EXPECT_TRUE(item->flags & VYR_ITEM_HAS_VALUES);
  VyrImportItem_Delete(item);
}

TEST(ImportItem, TimestampsFreePreviousTexts) {
  VyrImportItem* item = VyrImportItem_New("i", nullptr);
  // Setting the text timestamp leaves the item's flags alone: this item was made without a second
  // text, so HAS_TIMESTAMP stays clear.
  VyrTimestamp_SetText(&item->timestamp, VYR_TIME_ISO_TEXT, "2024-02-03T10:00:00Z");
  EXPECT_EQ(item->timestamp.kind, VYR_TIME_ISO_TEXT);
  EXPECT_STREQ(item->timestamp.value.text, "2024-02-03T10:00:00Z");
  EXPECT_FALSE(item->flags & VYR_ITEM_HAS_TIMESTAMP);
  // An unknown kind frees the text and leaves no timestamp.
  VyrTimestamp_Set(&item->timestamp, 4, "ignored");
  EXPECT_EQ(item->timestamp.kind, VYR_TIME_NONE);
  EXPECT_EQ(item->timestamp.value.seconds, 0u);
  // The expiry is a separate timestamp; the seconds are stored unchanged as kind SECONDS.
  VyrTimestamp_SetSeconds(&item->expiry, 1706954400ull);
  EXPECT_EQ(item->expiry.kind, VYR_TIME_SECONDS);
  EXPECT_EQ(item->expiry.value.seconds, 1706954400ull);
  VyrTimestamp_SetText(&item->timestamp, VYR_TIME_TEXT, "Sat, 03 Feb 2024 10:00:00 +0000");
  VyrImportItem_Delete(item);  // frees the text timestamp
}

TEST(ImportValue, PropertiesCopyTheGivenLength) {
  VyrImportValue* value = VyrImportValue_New("v");
  // A length of 3 copies "abc" out of "abcdef", and -1 copies the whole text; the entry with the
  // null name is dropped. Head insertion puts "p" second, hence next->value.
  VyrImportValue_AddProperty(value, "p", "abcdef", 3);
  VyrImportValue_AddProperty(value, "q", "whole", -1);
  VyrImportValue_AddProperty(value, nullptr, "x", -1);
  // Mapped properties are kept in their own list; the entry with a null value is dropped.
  VyrImportValue_AddMappedProperty(value, "X_AUTHOR", "smith", -1);
  VyrImportValue_AddMappedProperty(value, "X_TITLE", nullptr, -1);
  ASSERT_NE(value->properties, nullptr);
  EXPECT_EQ(Names(value->properties), (std::vector<std::string>{"q", "p"}));
  EXPECT_STREQ(value->properties->next->value, "abc");
  EXPECT_EQ(Names(value->mappedProperties), (std::vector<std::string>{"X_AUTHOR"}));
  VyrImportValue_Delete(value);
}

TEST(ImportValue, ContentOwnershipAndClearing) {
  VyrImportValue* value = VyrImportValue_New("content");
  // Not copied: the value never frees the caller's bytes (ASan would report
  // a bad free of this stack array).
  char callers[] = "caller's bytes";
  VyrImportValue_SetText(value, callers, 5, 0);
  EXPECT_EQ(value->data.bytes, callers);
  EXPECT_EQ(value->ownsData, 0u);
  EXPECT_EQ(value->type, VYR_VALUE_TEXT);

  // With the copy flag set, 5 bytes are copied into an owned, terminated buffer ("calle"), and
  // size records the 5.
  VyrImportValue_SetText(value, callers, 5, 1);
  EXPECT_NE(value->data.bytes, callers);
  EXPECT_EQ(std::string(value->data.bytes), "calle");
  EXPECT_EQ(value->ownsData, 1u);
  EXPECT_EQ(value->size, 5u);

  // -1 appends the whole text and 5 takes only "world", so the pieces join as "hello world".
  VyrImportValue_AppendExtractedText(value, "hello ", -1);
  VyrImportValue_AppendExtractedText(value, "world!!", 5);
  ASSERT_NE(value->extractedText, nullptr);
  EXPECT_EQ(std::string(strbuf_get(value->extractedText), strbuf_length(value->extractedText)), "hello world");
  // New content frees the owned copy and drops the extracted text.
  const unsigned char binary[] = {0, 1, 2, 3};
  VyrImportValue_SetBinary(value, binary, sizeof binary, 1);
  EXPECT_EQ(value->type, VYR_VALUE_BINARY);
  EXPECT_EQ(value->extractedText, nullptr);
  EXPECT_EQ(memcmp(value->data.bytes, binary, 4), 0);

  // Scalar setters drop ownership and set size to the width of the type: 4 for an int, 8 for a
  // double and 16 for a datetime.
  VyrImportValue_SetInt(value, -7);
  EXPECT_EQ(value->type, VYR_VALUE_INT);
  EXPECT_EQ(value->data.intValue, -7);
  EXPECT_EQ(value->size, 4u);
  EXPECT_EQ(value->ownsData, 0u);
  VyrImportValue_SetNum(value, 2.5);
  EXPECT_EQ(value->size, 8u);
  EXPECT_DOUBLE_EQ(value->data.numValue, 2.5);
  VyrImportValue_SetDatetimeText(value, VYR_TIME_TEXT, "2024-02-03");
  EXPECT_EQ(value->type, VYR_VALUE_DATETIME);
  EXPECT_EQ(value->data.datetimeKind, VYR_TIME_TEXT);
  EXPECT_STREQ(value->datetimeValue.text, "2024-02-03");
  EXPECT_EQ(value->size, 16u);
  VyrImportValue_SetDatetimeSeconds(value, 99);  // frees the text
  EXPECT_EQ(value->datetimeValue.seconds, 99u);
  VyrImportValue_SetDatetimeText(value, VYR_TIME_ISO_TEXT, "2024-02-03T00:00:00Z");
  VyrImportValue_Delete(value);  // frees the datetime text
}

TEST(ImportItem, AcpFormsAreMadeOnceAndKept) {
  // The id holds UTF-8 bytes; the converted form is made on the first call and cached, so the
  // second call returns the same pointer.
  VyrImportItem* item = VyrImportItem_New("/docs/r\xC3\xA9sum\xC3\xA9.txt", nullptr);
  const char* first = VyrImportItem_GetAcpId(item);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(VyrImportItem_GetAcpId(item), first);
  EXPECT_STREQ(first, item->id);  // the ANSI code page defaults to UTF-8
  EXPECT_EQ(VyrImportItem_GetAcpOldid(item), nullptr);
  // Setting the old id fills both oldId and its converted form; null resets both to empty strings.
  VyrImportItem_SetAcpOldid(item, "/docs/old.txt");
  EXPECT_STREQ(item->oldId, "/docs/old.txt");
  EXPECT_STREQ(VyrImportItem_GetAcpOldid(item), "/docs/old.txt");
  VyrImportItem_SetAcpOldid(item, nullptr);
  EXPECT_STREQ(item->oldId, "");
  EXPECT_STREQ(item->acpOldId, "");
  VyrImportItem_Delete(item);

  // NewAcp takes the id in the code page and keeps separate copies in id and acpId; only HAS_ID is
  // set.
  VyrImportItem* acp = VyrImportItem_NewAcp("/docs/x.txt", nullptr);
  EXPECT_STREQ(acp->id, "/docs/x.txt");
  EXPECT_STREQ(acp->acpId, "/docs/x.txt");
  EXPECT_NE(acp->acpId, acp->id);
  EXPECT_EQ(acp->flags, VYR_ITEM_HAS_ID);
  VyrImportItem_Delete(acp);
}

TEST(ImportItem, NullRecordsAreIgnored) {
  // Each call on a null record must return without effect, and the getters give null.
  VyrImportItem_Delete(nullptr);
  VyrImportItem_AddProperty(nullptr, "a", "b");
  VyrImportItem_AddValue(nullptr, nullptr);
  VyrTimestamp_Set(nullptr, 1, 5ull);
  VyrImportValue_SetText(nullptr, "x", 1, 1);
  VyrImportValue_AppendExtractedText(nullptr, "x", 1);
  VyrImportValue_Delete(nullptr);
  EXPECT_EQ(VyrImportItem_GetAcpId(nullptr), nullptr);
  EXPECT_EQ(VyrImportItem_GetAcpOldid(nullptr), nullptr);
}

TEST(ImportItem, ExportsExactlyTheModelAndOneDeleteUnderTwoNames) {
  // RTLD_NOLOAD returns the library if it is already mapped without loading it again; otherwise it
  // is loaded now.
  void* library = dlopen(CONNECTORBASE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) library = dlopen(CONNECTORBASE_LIBRARY, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  // Both names resolve to one address: a single delete function is exported as VyrAcl_Delete and
  // as VyrItemLink_Delete.
  void* acl = dlsym(library, "VyrAcl_Delete");
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl, dlsym(library, "VyrItemLink_Delete"));
  // The typed helpers are inline: not exports.
  EXPECT_EQ(dlsym(library, "VyrTimestamp_SetSeconds"), nullptr);
  dlclose(library);
}

}  // namespace
