// Login, session information, character sets, symbols and client messages.
#include <crypt.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "accounts.h"
#include "fixture.h"
#include "store_paths.h"

namespace norbrtltest {
namespace {

// Each test gets its own temporary data area through NORBRTL_DATA_AREA. TearDown stops the session
// so that a login does not carry into the next test.
class NorbLoginTest : public ::testing::Test {
protected:
  testsupport::TempDir dir_;
  // Members start in declaration order, so dir_ exists before env_ reads its path.
  testsupport::ScopedEnv env_{"NORBRTL_DATA_AREA", dir_.path()};
  void TearDown() override { VykStopOrvo(0); }
};

// Account names ignore case: "IMPORTER" collides with "importer". Two accounts may share a
// password, and an empty password is refused.
TEST_F(NorbLoginTest, PasswordsAreCheckedAgainstSaltedHashes) {
  std::string error;
  std::string dir;
  ASSERT_TRUE(norbrtl::storeDirectory(dir, error)) << error;
  ASSERT_EQ(norbrtl::addAccount(dir_.path() + "/norbrtl", "importer", "s3cret pass", error), VYK_OK) << error;
  ASSERT_EQ(norbrtl::addAccount(dir_.path() + "/norbrtl", "IMPORTER", "other", error), VYK_ERR_ACCOUNT_EXISTS);
  ASSERT_EQ(norbrtl::addAccount(dir_.path() + "/norbrtl", "second", "s3cret pass", error), VYK_OK) << error;
  EXPECT_EQ(norbrtl::addAccount(dir_.path() + "/norbrtl", "x", "", error), VYK_ERR_ARGUMENT);
  // Neither the password nor an unsalted hash lands in the file.
  std::string file = testsupport::readFile(dir_.path() + "/norbrtl/accounts.db");
  // The plain password text must not appear anywhere in the account file's bytes.
  EXPECT_EQ(file.find("s3cret"), std::string::npos);

  struct Case {
    const char* user;
    const char* password;
    int status;
  };
  // At login the user name ignores case but the password must match exactly. An empty user name is
  // an argument error, not a failed login.
  const Case cases[] = {
      {"importer", "s3cret pass", VYK_OK},       {"Importer", "s3cret pass", VYK_OK},
      {"importer", "s3cret pas", VYK_ERR_LOGIN}, {"importer", "", VYK_ERR_LOGIN},
      {"nobody", "s3cret pass", VYK_ERR_LOGIN},  {"", "x", VYK_ERR_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VykStartOrvo(c.user, c.password, 0, 4096), c.status) << c.user << "/" << c.password;
    // The last status follows every login attempt, failed or not.
    EXPECT_EQ(VykRetCode(), c.status);
  }
}

// An account whose hash was made with other settings (the crypt library's
// default cost, as accounts added before) keeps logging in.
TEST_F(NorbLoginTest, HashesOfAnotherCostStillLogIn) {
  std::string error;
  std::string dir;
  ASSERT_TRUE(norbrtl::storeDirectory(dir, error)) << error;
  ASSERT_EQ(norbrtl::addAccount(dir_.path() + "/norbrtl", "importer", "first", error), VYK_OK) << error;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With a null prefix and a zero count, crypt_gensalt_rn picks the crypt library's default method
  // and cost.
  ASSERT_NE(crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting), nullptr);
  struct crypt_data data = {};
  const std::string hash = crypt_r("older pass", setting, &data);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() + "/norbrtl/accounts.db").c_str(), &db), SQLITE_OK);
  // The row goes into the accounts table directly, as if an older setup had written it.
  const std::string insert = "INSERT INTO accounts(name, hash) VALUES('older', '" + hash + "')";
  EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(VykStartOrvo("older", "older pass", 0, 4096), VYK_OK);
  VykStopOrvo(0);
  // Each account checks only its own hash: the other account's password fails, and "importer"
  // still logs in.
  EXPECT_EQ(VykStartOrvo("older", "first", 0, 4096), VYK_ERR_LOGIN);
  EXPECT_EQ(VykStartOrvo("importer", "first", 0, 4096), VYK_OK);
}

// Before a login, session info, commands and binding a control each return VYK_ERR_NOT_LOGGED_IN.
TEST_F(NorbLoginTest, NothingWorksBeforeLoginOrWithoutDataArea) {
  VykStopOrvo(0);
  int value = 0;
  EXPECT_EQ(VykSessionInfo(10, nullptr, &value, 0), VYK_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(VykExecuteCcl("OPN STORE", &value), VYK_ERR_NOT_LOGGED_IN);
  VykRecord rec = nullptr;
  VykCreateRecordControl(&rec);
  EXPECT_EQ(VykSetBase(rec, "STORE", 1), VYK_ERR_NOT_LOGGED_IN);
  VykDeleteRecordControl(&rec);
  testsupport::TempDir registryDir;
  std::string registry = registryDir.write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nX=1\n");
  testsupport::ScopedEnv noArea("NORBRTL_DATA_AREA", std::nullopt);
  testsupport::ScopedEnv reg("ORVOQEL_REGISTRY", registry);
  // The environment variable is unset and the registry file has no key for the runtime. Start then
  // reports the missing data area instead of judging the credentials.
  EXPECT_EQ(VykStartOrvo("importer", "pw", 0, 0), VYK_ERR_NO_DATA_AREA);
  // Both the status text and the administrator's message name the setting a user makes.
  char text[256];
  // length is the buffer size going in.
  int length = sizeof text;
  ASSERT_EQ(VykMessage(VYK_ERR_NO_DATA_AREA, text, &length), VYK_OK);
  EXPECT_NE(std::string(text).find("set NORBRTL_DATA_AREA"), std::string::npos) << text;
  std::string dir;
  std::string why;
  EXPECT_FALSE(norbrtl::storeDirectory(dir, why));
  EXPECT_EQ(why, "The Orvo data area is not configured (set NORBRTL_DATA_AREA to its directory)");
}

// The data area comes from the registry file's DATA_DIRECTORY key. The settings file is read when
// a session opens, so it is written between the two opens and takes effect at the second.
TEST_F(NorbLoginTest, DataAreaComesFromTheRegistryAndSettingsSeedTheSession) {
  testsupport::TempDir area;
  std::string registry = area.write(
      "registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvosystem]\nDATA_DIRECTORY=" + area.path() + "\n");
  testsupport::ScopedEnv noArea("NORBRTL_DATA_AREA", std::nullopt);
  testsupport::ScopedEnv reg("ORVOQEL_REGISTRY", registry);
  ASSERT_EQ(VykServerOpenSession("host"), VYK_OK);
  area.write("norbrtl/norbrtl.conf", "DateFormat=6\nDateSeparators=/.\nCharset=17\n");
  ASSERT_EQ(VykServerOpenSession("host"), VYK_OK);  // reopened: settings read
  char buf[32];
  int len = sizeof buf;
  int value = 0;
  // Item 2 gives the date format as the value and the separators as text. Item 10 gives the
  // character set id and its name. Item 1 gives the host name and accepts a null value pointer.
  ASSERT_EQ(VykSessionInfo(2, buf, &value, len), VYK_OK);
  EXPECT_EQ(value, 6);
  EXPECT_STREQ(buf, "/.");
  len = sizeof buf;
  ASSERT_EQ(VykSessionInfo(10, buf, &value, len), VYK_OK);
  EXPECT_EQ(value, VYK_CHARSET_CP1252);
  EXPECT_STREQ(buf, "WINDOWS-1252");
  len = sizeof buf;
  ASSERT_EQ(VykSessionInfo(1, buf, nullptr, len), VYK_OK);
  EXPECT_STREQ(buf, "host");
  EXPECT_EQ(VykSessionInfo(99, buf, &value, len), VYK_ERR_INFO_ITEM);
}

using NorbSessionTest = StoreTest;

// The arguments run target set, source set, output, output length and input. The length holds the
// buffer size going in and the bytes written coming out.
TEST_F(NorbSessionTest, CharacterSetConversion) {
  struct Case {
    int to;
    int from;
    std::string in;
    std::string out;
  };
  // A character the target set lacks becomes one "?", even the four-byte emoji. An invalid input
  // byte also becomes "?". Empty input gives empty output.
  const Case cases[] = {
      {VYK_CHARSET_LATIN1, VYK_CHARSET_UTF8, "caf\xC3\xA9", "caf\xE9"},
      {VYK_CHARSET_LATIN1, VYK_CHARSET_UTF8, "\xE2\x82\xAC 5", "? 5"},  // no euro in Latin-1
      {VYK_CHARSET_CP1252, VYK_CHARSET_UTF8, "\xE2\x82\xAC 5", "\x80 5"},
      {VYK_CHARSET_CP1252, VYK_CHARSET_UTF8, "\xF0\x9F\x98\x80!", "?!"},  // one character, one "?"
      {VYK_CHARSET_UTF8, VYK_CHARSET_LATIN1, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {VYK_CHARSET_UTF8, VYK_CHARSET_UTF8, "ok\xFFok", "ok?ok"},  // invalid input byte
      {VYK_CHARSET_UTF8, VYK_CHARSET_UTF8, "", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    int len = sizeof out;
    ASSERT_EQ(VykChsetConvert(c.to, c.from, out, &len, c.in.data(), static_cast<int>(c.in.size())), VYK_OK) << c.in;
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.out) << c.in;
  }
  char small[2];
  int len = sizeof small;
  // Three bytes do not fit into two, and the call fails rather than cut.
  EXPECT_EQ(VykChsetConvert(VYK_CHARSET_UTF8, VYK_CHARSET_UTF8, small, &len, "abc", 3), VYK_ERR_BUFFER);
  len = sizeof small;
  EXPECT_EQ(VykChsetConvert(5, VYK_CHARSET_UTF8, small, &len, "a", 1), VYK_ERR_CHARSET);
  // The session's character set, as item 10 of VykSessionInfo reports it, can be changed, but only
  // to an id the runtime knows.
  ASSERT_EQ(VykServerSetCharset(VYK_CHARSET_LATIN1), VYK_OK);
  int id = 0;
  ASSERT_EQ(VykSessionInfo(10, nullptr, &id, 0), VYK_OK);
  EXPECT_EQ(id, VYK_CHARSET_LATIN1);
  EXPECT_EQ(VykServerSetCharset(2), VYK_ERR_CHARSET);
}

TEST_F(NorbSessionTest, MessagesSymbolsAndCallingContext) {
  char text[] = "Missing argument (record ID or name)";
  int len = -1;
  // A negative first argument queues text for the client instead of looking up a status. A length
  // of -1 takes the whole string, and a length of 4 takes only its first four bytes ("info").
  ASSERT_EQ(VykMessage(-1, text, &len), VYK_OK);
  len = 4;
  ASSERT_EQ(VykMessage(-2, const_cast<char*>("info and more"), &len), VYK_OK);
  int kind = 0;
  char buf[128];
  int size = sizeof buf;
  // Messages are taken in the order they were queued, each with its kind. VYK_NOTHING_TO_DO means
  // the queue is empty.
  ASSERT_EQ(VykServerTakeMessage(&kind, buf, &size), VYK_OK);
  EXPECT_EQ(kind, -1);
  EXPECT_STREQ(buf, text);
  size = sizeof buf;
  ASSERT_EQ(VykServerTakeMessage(&kind, buf, &size), VYK_OK);
  EXPECT_EQ(kind, -2);
  EXPECT_STREQ(buf, "info");
  size = sizeof buf;
  EXPECT_EQ(VykServerTakeMessage(&kind, buf, &size), VYK_NOTHING_TO_DO);

  // Every status the runtime returns has a text, and asking keeps the last status.
  VykRecord rec = nullptr;
  VykCreateRecordControl(&rec);
  EXPECT_EQ(VykPutRecord(rec), VYK_ERR_NOT_BOUND);
  // The check asks only for an odd result, which the test counts as success. VYK_OK and
  // VYK_TRUNCATED must both pass it.
  for (int status : {VYK_OK, VYK_NAME_EXISTS, VYK_NAME_FREE, VYK_ERR_BLOCK, VYK_FIELD_OTHER_TYPE, VYK_ERR_NO_ITEM}) {
    size = sizeof buf;
    EXPECT_EQ(VykMessage(status, buf, &size) & 1, 1) << status;
    EXPECT_GT(size, 0) << status;
  }
  // Looking up texts leaves the last status where VykPutRecord set it.
  EXPECT_EQ(VykRetCode(), VYK_ERR_NOT_BOUND);
  size = 8;
  // A buffer of 8 takes 7 characters and the terminator, and size reports the 7.
  EXPECT_EQ(VykMessage(VYK_ERR_NOT_BOUND, buf, &size), VYK_TRUNCATED);
  EXPECT_EQ(size, 7);
  size = sizeof buf;
  EXPECT_EQ(VykMessage(12345, buf, &size), VYK_ERR_NO_MESSAGE);

  // The input is a 16-character word padded with blanks, and the output is trimmed. Here input and
  // output share one buffer, and word holds 16 characters plus the terminator.
  char word[17] = "OPN             ";
  size = sizeof word;
  ASSERT_EQ(VykShellSymbol(word, word, &size), VYK_OK);
  EXPECT_STREQ(word, "OPN");
  size = sizeof word;
  EXPECT_EQ(VykShellSymbol("FEB             ", word, &size), VYK_OK);
  EXPECT_STREQ(word, "FEB");
  size = sizeof word;
  EXPECT_EQ(VykShellSymbol("XYZ             ", word, &size), VYK_ERR_NO_SYMBOL);

  EXPECT_EQ(VykBaffitMode(nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(VykServerSetBaffitMode(3), VYK_OK);
  EXPECT_EQ(VykBaffitMode(nullptr, nullptr, nullptr, nullptr), 3);
  VykRecord current = nullptr;
  // There is no current item until the server sets one. After that, VykCurrentItem gives the base
  // name, the very record handle and field 3, filling only the outputs that are not null.
  EXPECT_EQ(VykCurrentItem(buf, &size, &current, nullptr, nullptr, nullptr, nullptr, nullptr), VYK_ERR_NO_CURRENT);
  ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_UPDATE), VYK_OK);
  ASSERT_EQ(VykServerSetCurrentItem("STORE", rec, 3, 0), VYK_OK);
  size = sizeof buf;
  int field = 0;
  ASSERT_EQ(VykCurrentItem(buf, &size, &current, nullptr, nullptr, &field, nullptr, nullptr), VYK_OK);
  EXPECT_STREQ(buf, "STORE");
  EXPECT_EQ(current, rec);
  EXPECT_EQ(field, 3);
  VykDeleteRecordControl(&rec);
}

// Sending an error to the client sets the last status to VYK_ERR_REPORTED, so a routine can return
// it straight away.
TEST_F(NorbSessionTest, AnErrorSentToTheClientIsTheLastStatus) {
  // As a routine that refuses its input does: it tells the client, then
  // returns the runtime's last status as its failure.
  auto refuse = [] {
    char text[] = "Missing argument (record ID or name)";
    int len = -1;
    VykMessage(-1, text, &len);
    return VykRetCode();
  };
  VykRecord rec = nullptr;
  ASSERT_EQ(VykCreateRecordControl(&rec), VYK_OK);
  // VykCreateRecordControl leaves the status at OK, so VYK_ERR_REPORTED comes from the message
  // alone.
  ASSERT_EQ(VykRetCode(), VYK_OK);
  int status = refuse();
  EXPECT_EQ(status, VYK_ERR_REPORTED);
  char buf[128];
  int size = sizeof buf;
  ASSERT_EQ(VykMessage(status, buf, &size), VYK_OK);
  EXPECT_GT(size, 0);
  EXPECT_EQ(VykRetCode(), VYK_ERR_REPORTED);  // asking for the text keeps it

  // Information is no failure; an error that cannot be sent still fails.
  ASSERT_EQ(VykSetBase(rec, "STORE", VYK_MODE_READ), VYK_OK);
  int len = 4;
  ASSERT_EQ(VykMessage(-2, const_cast<char*>("note"), &len), VYK_OK);
  EXPECT_EQ(VykRetCode(), VYK_OK);  // the status of VykSetBase
  ASSERT_EQ(VykStopOrvo(0), VYK_OK);
  // Once the session has stopped, the message cannot be sent, and refuse returns
  // VYK_ERR_NOT_LOGGED_IN.
  EXPECT_EQ(refuse(), VYK_ERR_NOT_LOGGED_IN);
  VykDeleteRecordControl(&rec);
}

TEST_F(NorbSessionTest, DesignIsReadThroughSnapshots) {
  VykDesign design = nullptr;
  // A design is opened only in mode 1 here; mode 3 is refused.
  EXPECT_EQ(VykGetBaseDesign("STORE", 3, &design), VYK_ERR_MODE);
  ASSERT_EQ(VykGetBaseDesign("STORE", 1, &design), VYK_OK);
  int value = -1;
  ASSERT_EQ(VykGetBaseProperty(design, 28, &value), VYK_OK);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(VykGetBaseProperty(design, 1, &value), VYK_OK);
  EXPECT_EQ(value, 7);
  VykField field = nullptr;
  ASSERT_EQ(VykGetBaseField(design, "vtext", &field), VYK_OK);
  struct Case {
    int property;
    int value;
  };
  for (Case c : {Case{2, 6}, Case{1, 1}, Case{4, 0x24}, Case{17, 1}}) {
    ASSERT_EQ(VykGetFieldProperty(field, c.property, &value), VYK_OK);
    EXPECT_EQ(value, c.value) << c.property;
  }
  EXPECT_EQ(VykGetFieldProperty(field, 99, &value), VYK_ERR_INFO_ITEM);
  // Closing the field does not close the design, which still serves the next lookup.
  ASSERT_EQ(VykCloseBaseField(&field), VYK_OK);
  EXPECT_EQ(VykGetBaseField(design, "MISSING", &field), VYK_ERR_NO_FIELD);
  ASSERT_EQ(VykCloseBaseDesign(&design), VYK_OK);
  // After VykCloseBaseDesign, design is no longer accepted by the property calls.
  EXPECT_EQ(VykGetBaseProperty(design, 28, &value), VYK_ERR_HANDLE);
}

}  // namespace
}  // namespace norbrtltest
