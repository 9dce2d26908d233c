// The registry's login, store selection, design check and indexing.
#include <gtest/gtest.h>

#include <string>

#include "norbrtl64/norbrtl.h"
#include "registry_fixture.h"

namespace itemstoretest {
namespace {

// Each conf lacks a key or has a wrong password. Initialize must then return null and log the
// reason, its own name and "itemstore", without ever logging the password.
TEST_F(RegistryTest, LoginNeedsBothKeysAndTheRightPassword) {
  struct Case {
    std::string conf;
    std::string message;
  } cases[] = {
      {"RegistryPass=x\n", "No RegistryUser specified in the configuration file"},
      {"RegistryUser=importer\n", "No RegistryPass specified in the configuration file"},
      {"RegistryUser=importer\nRegistryPass=wrong-Pa55\n", "logging in to the storage manager"},
  };
  for (const Case& c : cases) {
    log_.clear();
    EXPECT_EQ(VyrRegistry_Initialize(writeConf(c.conf).c_str(), logger_), nullptr) << c.conf;
    EXPECT_TRUE(logged(c.message)) << c.conf;
    EXPECT_TRUE(logged("VyrRegistry_Initialize")) << c.conf;
    EXPECT_TRUE(logged("itemstore")) << c.conf;
    EXPECT_FALSE(logged("wrong-Pa55"));
  }
  // A missing conf file fails even without a logger.
  EXPECT_EQ(VyrRegistry_Initialize(dir_->file("absent.conf").c_str(), nullptr), nullptr);
  ASSERT_NE(open(), nullptr);
  EXPECT_FALSE(logged("pw-4f1c2e"));  // the password is never logged
}

TEST_F(RegistryTest, IndexAfterImportValues) {
  struct Case {
    const char* line;
    bool on;
  } cases[] = {{"IndexAfterImport=yes\n", true}, {"IndexAfterImport=True\n", true},
               {"IndexAfterImport=\n", true},    {"", true},
               {"IndexAfterImport=No\n", false}, {"IndexAfterImport=1\n", false}};
  for (const Case& c : cases) {
    log_.clear();
    ASSERT_NE(open("REG", 1, c.line), nullptr);
    EXPECT_EQ(logged("(disabled)"), !c.on) << c.line;
    EXPECT_EQ(VyrRegistry_Index(registry_, 0), 0);
    EXPECT_EQ(logged("IndexAfterImport is disabled"), !c.on) << c.line;
  }
  // The log quotes the raw value it read.
  EXPECT_TRUE(logged("IndexAfterImport=\"1\" (disabled)"));
  EXPECT_EQ(VyrRegistry_Index(nullptr, 0), VYR_REGISTRY_INVALID_ARGUMENT);
}

TEST_F(RegistryTest, StoreNamesAreCheckedAndTheDesignWithThem) {
  ASSERT_NE(open(), nullptr);
  // An empty or null store name is accepted with 0.
  EXPECT_EQ(VyrRegistry_OpenLocal(registry_, "", 1), 0);
  EXPECT_EQ(VyrRegistry_OpenLocal(registry_, nullptr, 1), 0);
  // Path traversal, blanks, separators, absolute paths, line breaks and a 70-character name are
  // all refused with a store error.
  for (const char* hostile : {"../REG", "REG/../REG", "a b", "REG;DEL", "/tmp/x", "REG\n",
                              "A123456789012345678901234567890123456789012345678901234567890123456789"}) {
    EXPECT_EQ(VyrRegistry_OpenLocal(registry_, hostile, 1), VYR_REGISTRY_STORE_ERROR) << hostile;
  }
  EXPECT_EQ(VyrRegistry_OpenLocal(registry_, "NOSUCHSTORE", 1), VYR_REGISTRY_STORE_ERROR);
  EXPECT_TRUE(logged("Unable open database NOSUCHSTORE"));

  // A design lacking X_DESCRIPTION and not marked compatible is refused. The same design marked
  // compatible opens, and so does a complete design without the mark.
  makeStore("LACKING", DesignText({"X_DESCRIPTION"}, false));
  EXPECT_EQ(VyrRegistry_OpenLocal(registry_, "LACKING", 1), VYR_REGISTRY_STORE_ERROR);
  EXPECT_TRUE(logged("Not a Orvoqel compatible database LACKING"));
  makeStore("MARKED", DesignText({"X_DESCRIPTION"}, true));
  EXPECT_EQ(VyrRegistry_OpenLocal(registry_, "MARKED", 1), 0);
  makeStore("COMPLETE", DesignText({}, false));
  EXPECT_EQ(VyrRegistry_OpenLocal(registry_, "COMPLETE", 1), 0);

  int number = 0, type = 0, flags = 0;
  // Field lookups answer for the store opened last, here COMPLETE: V_ID is field 26 and carries
  // the parts flag.
  EXPECT_EQ(VyrRegistry_CheckField(registry_, "V_ID", &number, &type, &flags), 0);
  EXPECT_EQ(number, 26);
  EXPECT_TRUE(flags & VYK_FLAG_PARTS);
  EXPECT_EQ(VyrRegistry_CheckField(registry_, "NO_SUCH_FIELD", &number, &type, &flags), VYR_REGISTRY_FIELD_ERROR);
}

TEST_F(RegistryTest, NullArgumentsGiveTheirCodesWithoutALogger) {
  // A null registry is refused before any login, with no logger needed.
  EXPECT_EQ(VyrRegistry_PutItem(nullptr, nullptr, "c", "d"), VYR_REGISTRY_INVALID_ARGUMENT);
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(VyrRegistry_PutItem(registry_, nullptr, "c", "d"), VYR_REGISTRY_INVALID_ARGUMENT);
  VyrImportItem* item = NewItem("/x");
  EXPECT_EQ(VyrRegistry_PutItem(registry_, item, nullptr, "d"), VYR_REGISTRY_INVALID_ARGUMENT);
  EXPECT_EQ(VyrRegistry_GetItem(registry_, item, 0, "c", "d", nullptr), VYR_REGISTRY_INVALID_ARGUMENT);
  EXPECT_EQ(VyrRegistry_GetItem(registry_, item, 0, "c", "d", "/none"), VYR_REGISTRY_READ_ERROR);
  VyrImportItem_Delete(item);
  // Closing a search on a null registry still returns 0.
  EXPECT_EQ(VyrRegistry_CloseSearch(nullptr, 5), 0);
}

TEST_F(RegistryTest, IndexNowAndInTheBackground) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(VyrRegistry_Index(registry_, 0), 0);
  // A second argument of 1 asks for background indexing, and it returns 0 like indexing now.
  EXPECT_EQ(VyrRegistry_Index(registry_, 1), 0);
}

}  // namespace
}  // namespace itemstoretest
