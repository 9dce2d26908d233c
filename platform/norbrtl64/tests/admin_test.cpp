// norbadmin and design files.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "design.h"
#include "fixture.h"

// Drives the norbadmin and norbhost programs as child processes, checks their exit codes, standard
// output and standard error, and then uses the library in this process to see what the tool left
// in the data area. runTool spawns a program with its three standard streams sent to files in a
// TempDir and returns a Result once the child has ended. runAdmin fixes the program to norbadmin.
// NorbAdminTest cases start from the StoreTest fixture, so STORE and an open session already exist
// when the tool runs. The last test gives broken design text straight to parseDesignText and
// checks the line numbers in its errors.
extern char** environ;

namespace norbrtltest {
namespace {

// Outcome of one child run. code stays -1 when the program could not be spawned or did not exit
// normally.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

Result runTool(const std::string& program, const testsupport::TempDir& work, const std::vector<std::string>& args,
               const std::string& input = "") {
  // The input goes to a file first, which the child opens as descriptor 0, so it reads exactly
  // this text and then end of file. An empty input gives end of file at once, as the adduser case
  // with no input uses.
  std::string in = work.write("stdin.txt", input);
  std::string out = work.file("stdout.txt");
  std::string err = work.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // Both output files are truncated on open, so many runs can share one TempDir and each Result
  // still holds only its own output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // argv needs non-const char pointers, so the arguments are copied into a local vector that lives
  // until the spawn has returned.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Result r;
  // The child runs with this process's environment.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal also gives -1, which no test expects, so a crash fails every exit
    // code check.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = testsupport::readFile(out);
  r.err = testsupport::readFile(err);
  return r;
}

Result runAdmin(const testsupport::TempDir& work, const std::vector<std::string>& args, const std::string& input = "") {
  return runTool(NORBADMIN_PATH, work, args, input);
}

using NorbAdminTest = StoreTest;

TEST_F(NorbAdminTest, ShippedRegistryDesignMakesACompatibleStore) {
  testsupport::TempDir work;
  // Creates a store from the shipped design file. The later calls name it registry and REGISTRY,
  // so lookups find the store whatever the case.
  Result r = runAdmin(work, {"create", "Registry", ITEMREGISTRY_DESIGN});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(runAdmin(work, {"create", "REGISTRY", ITEMREGISTRY_DESIGN}).code, 1);  // names ignore case

  VykDesign design = nullptr;
  // The design is read back through the library in this process, not through the tool.
  ASSERT_EQ(VykGetBaseDesign("registry", 1, &design), VYK_OK);
  int value = 0;
  ASSERT_EQ(VykGetBaseProperty(design, 28, &value), VYK_OK);
  EXPECT_NE(value, 0);
  // The 41 field names in the order of their numbers. The loop expects field property 2 of
  // names[i] to be i + 1, so I_KEY is 1 and X_DESCRIPTION is 41. It also expects only names from
  // index 25 (V_ID) onward to carry VYK_FLAG_PARTS.
  const char* names[] = {
      "I_KEY",          "I_ID",         "I_TIMESTAMP_D",  "I_TIMESTAMP_T",  "I_TIMESTAMP_I",   "I_CHECKSUM",
      "I_EXPIRES_D",    "I_EXPIRES_T",  "I_EXPIRES_I",    "I_ACL_USERS",    "I_ACL_GROUPS",    "I_ACL_NOUSERS",
      "I_ACL_NOGROUPS", "I_OACL_USERS", "I_OACL_GROUPS",  "I_OACL_NOUSERS", "I_OACL_NOGROUPS", "I_PROPNAME",
      "I_PROPVALUE",    "I_LINKS",      "I_IGNOREDLINKS", "C_CONNECTOR",    "C_DATASOURCE",    "C_PROPNAME",
      "C_PROPVALUE",    "V_ID",         "V_TYPE",         "V_BINARY",       "V_TEXT",          "V_PROPNAME",
      "V_PROPVALUE",    "X_TEXT",       "X_PROPNAME",     "X_PROPVALUE",    "X_KEYWORDS",      "X_METANAME",
      "X_METAVALUE",    "X_AUTHOR",     "X_TITLE",        "X_SUBJECT",      "X_DESCRIPTION"};
  for (int i = 0; i < 41; ++i) {
    VykField field = nullptr;
    ASSERT_EQ(VykGetBaseField(design, names[i], &field), VYK_OK) << names[i];
    int flags = 0;
    VykGetFieldProperty(field, 2, &value);
    VykGetFieldProperty(field, 4, &flags);
    EXPECT_EQ(value, i + 1) << names[i];
    EXPECT_EQ((flags & VYK_FLAG_PARTS) != 0, i >= 25) << names[i];
    VykCloseBaseField(&field);
  }
  VykCloseBaseDesign(&design);
  // 65 bytes, with len set to that size. The test expects the answer to be I_KEY, the first name
  // in the list above.
  char name[65];
  int len = sizeof name;
  ASSERT_EQ(VykBaseInfo("REGISTRY", 3, name, &len, &value), VYK_OK);
  EXPECT_STREQ(name, "I_KEY");

  EXPECT_EQ(runAdmin(work, {"drop", "registry"}).code, 0);
  VykServerOpenSession("tester");  // forget the open store
  // After the drop, and with the session reset, the store is no longer found.
  EXPECT_EQ(VykGetBaseDesign("REGISTRY", 1, &design), VYK_ERR_NO_STORE);
  // A second drop of the same store exits with 1 and says the store does not exist.
  r = runAdmin(work, {"drop", "registry"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

TEST_F(NorbAdminTest, AddUserReadsPasswordFromStandardInput) {
  testsupport::TempDir work;
  // The password comes from standard input with its newline. The space inside it is kept, since
  // the login below succeeds with exactly pa ss. The password must not appear on standard output.
  Result r = runAdmin(work, {"adduser", "registry"}, "pa ss\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("pa ss"), std::string::npos);
  // A second user for the same store is refused, and its password never takes effect, as the
  // failed login with again shows.
  r = runAdmin(work, {"adduser", "registry"}, "again\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  // A store name with no input at all is an error too.
  EXPECT_EQ(runAdmin(work, {"adduser", "empty"}, "").code, 1);
  EXPECT_EQ(VykStartOrvo("registry", "pa ss", 0, 0), VYK_OK);
  EXPECT_EQ(VykStartOrvo("registry", "again", 0, 0), VYK_ERR_LOGIN);
  // An unknown command exits with 2, apart from the 1 of a failed operation.
  EXPECT_EQ(runAdmin(work, {"frobnicate", "x"}).code, 2);
}

TEST_F(NorbAdminTest, ListAndDumpShowRecords) {
  VykRecord rec = newRecord("DOC1");
  // Only index 2 of field 2 is set, so index 1 exists but is empty. The dump shows it as "1: "
  // followed by a newline.
  putItem(rec, 2, 2, "second\x01");
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, 3, 0, 0), VYK_OK);
  // 10 is the length of body\ntext. with its newline counted.
  VykPutFieldInfo(cur, 10, "body\ntext.");
  ASSERT_EQ(VykSetCursor(&cur, rec, 4, 0, 0), VYK_OK);
  // A five-byte blob, which the dump shows only by its size.
  VykPutBlobBlock(cur, 5, "12345");
  VykDeleteCursor(&cur);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);

  testsupport::TempDir work;
  Result list = runAdmin(work, {"list", "STORE"});
  ASSERT_EQ(list.code, 0) << list.err;
  // list prints one line per record: its number, a space and its name.
  EXPECT_EQ(list.out, "1 DOC1\n");
  Result dump = runAdmin(work, {"dump", "STORE", "DOC1"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  // The dump escapes control bytes, so the 0x01 in the item and the newline in the text appear as
  // \x01 and \n.
  for (const char* expected :
       {"record 1 DOC1", "TITLE", "1: \n", "2: second\\x01", "text: body\\ntext.", "blob: 5 bytes"})
    EXPECT_NE(dump.out.find(expected), std::string::npos) << expected << "\n" << dump.out;
  // An unknown record and an unknown store both exit with 1.
  EXPECT_EQ(runAdmin(work, {"dump", "STORE", "NOPE"}).code, 1);
  EXPECT_EQ(runAdmin(work, {"list", "MISSING"}).code, 1);
}

TEST_F(NorbAdminTest, RequestsLeftBehindAreListedAndCarriedOutAtTheNextOpen) {
  VykRecord rec = newRecord("LEFT");
  putItem(rec, 2, 1, "behind");
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  VykDeleteRecordControl(&rec);
  // The session is closed before the store file is written to directly with SQLite below.
  VykServerCloseSession();
  // A process that asked for indexing and ended before it was done.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((storeDir() + "/store.store").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "INSERT INTO index_requests(kind, text, requested) VALUES(2, 'import', '2026-01-02T03:04:05Z')",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  testsupport::TempDir work;
  // pending prints one line per request left behind, with its time, kind and text. A count of
  // records not yet indexed follows. Here that count is 1, for the LEFT record put above.
  Result r = runAdmin(work, {"pending", "STORE"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1 2026-01-02T03:04:05Z kind 2 import\n1 records not indexed\n");
  EXPECT_EQ(runAdmin(work, {"pending", "MISSING"}).code, 1);

  ASSERT_EQ(VykServerOpenSession("tester"), VYK_OK);
  // Opening the store in a new session is what carries out the request. The test only polls and
  // makes no indexing call of its own.
  ASSERT_EQ(run("OPN STORE"), VYK_OK);
  EXPECT_TRUE(eventuallyFound("FIN TITLE=behind", 1));
  r = runAdmin(work, {"pending", "STORE"});
  // Once the request is done, no request lines remain and the count is 0.
  EXPECT_EQ(r.out, "0 records not indexed\n");
}

// Help on standard output with 0; a wrong command line gives one line on
// standard error that says what to run, and 2.
TEST(ToolCommandLines, HelpAndWrongArgumentsAlike) {
  testsupport::TempDir work;
  for (const std::string tool : {"norbadmin", "norbhost"}) {
    const std::string program = tool == "norbadmin" ? NORBADMIN_PATH : NORBHOST_PATH;
    // The empty command line counts as a help request, and -? after a command still means help.
    for (const std::vector<std::string>& help :
         std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"-?"}, {"dump", "-?"}}) {
      Result r = runTool(program, work, help);
      EXPECT_EQ(r.code, 0) << tool << " " << help.size();
      // rfind from position 0 checks that the output begins with the usage text.
      EXPECT_EQ(r.out.rfind("usage: " + tool, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"-x", "A", "b"}, {"frobnicate", "A", "b"}, {"only-one"}}) {
      Result r = runTool(program, work, wrong);
      EXPECT_EQ(r.code, 2) << tool << " " << wrong[0];
      EXPECT_EQ(r.out, "");
      // Exactly one newline, so the whole error is a single line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find("run '" + tool + " --help'"), std::string::npos) << r.err;
    }
  }
}

// A document that cannot be read makes no record, rather than one with an
// empty document.
TEST_F(NorbAdminTest, NorbhostRefusesAnUnreadableDocument) {
  testsupport::TempDir work;
  const std::string document = work.write("doc.txt", "some text");
  // A directory and a missing file both count as unreadable. Each must fail with 1 and name the
  // path in the error.
  for (const std::string& unreadable : {work.path(), work.file("absent.txt")}) {
    Result r = runTool(NORBHOST_PATH, work, {"-create", unreadable, "-call", "none", "STORE", "r1"});
    EXPECT_EQ(r.code, 1) << unreadable;
    EXPECT_NE(r.err.find("cannot read " + unreadable), std::string::npos) << r.err;
  }
  // Neither failed run made a record, so STORE still lists nothing.
  EXPECT_EQ(runAdmin(work, {"list", "STORE"}).out, "");
  Result made = runTool(NORBHOST_PATH, work, {"-create", document, "-call", "none", "-quiet", "STORE", "r1"});
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_NE(runAdmin(work, {"list", "STORE"}).out.find("r1"), std::string::npos);
}

TEST(NorbDesignFile, MistakesAreNamedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[Design]\nRecordNameField=A\n[Field A]\nNumber=1\nType=7\n", "line 5: invalid field type"},
      {"[Design]\nRecordNameField=A\n[Field A]\nNumber=1\nType=2\n[Field a]\n", "line 6: field a defined twice"},
      {"[Design]\nRecordNameField=A\n[Field A]\nNumber=1\nType=2\n[Field B]\nNumber=1\nType=2\n", "used twice"},
      {"[Design]\nRecordNameField=Z\n[Field A]\nNumber=1\nType=2\n", "line 2: RecordNameField Z is not a field"},
      {"[Design]\n[Field A]\nNumber=1\nType=2\n", "names no RecordNameField"},
      {"[Design]\nRecordNameField=A\n[Field A]\nType=2\n", "has no Number"},
      {"[Design]\nRecordNameField=A\n[Field bad-name]\n", "line 3: invalid field name"},
      {"Number=1\n", "line 1: entry outside a section"},
      {"[Design]\nRecordNameField=A\nColour=red\n", "line 3: unknown key Colour"},
      {"[Design]\nRecordNameField=A\n[Field A]\nNumber=1\nType=14\n", "must be a head field"},
  };
  for (const Case& c : cases) {
    norbrtl::Design design;
    std::string error;
    // Each case must be rejected with an error containing its fragment. Cases without a line
    // number match on the message text alone.
    EXPECT_FALSE(norbrtl::parseDesignText(c.text, design, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace norbrtltest
