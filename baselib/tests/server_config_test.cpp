/*
 * Tests the configuration store: it loads entries from a developer file, the data area and server
 * installation found through the registry or a loaded runtime library, and extra .conf
 * directories. Entries go into tables that entries() reports as level 1 for privileged, 2 for
 * group and 4 for non-privileged. Queries take a table mask, with the environment taking the
 * non-privileged side, and values may refer to others as $NAME or ${NAME}. The fixture gives each
 * test an empty registry key and no developer file, and sets __NORBCONF_NOENV so loading exports
 * nothing. DataArea covers GetOrvoDataArea and its checks.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "baselib/serverconfig.h"
#include "test_support.h"

namespace {

using testsupport::ScopedEnv;
namespace fs = std::filesystem;

// The canonical path, or an empty string if it cannot be resolved; realpath's buffer is freed
// here.
std::string realPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string result = resolved != nullptr ? resolved : "";
  std::free(resolved);
  return result;
}

// A missing entry comes back as the text "(null)", so results compare as strings.
std::string value(const char* name, int mask = NORBCONF_ALL) {
  const char* v = NorbConfQuery(name, mask);
  return v != nullptr ? v : "(null)";
}

// Each test starts without a store, with an empty registry, no developer
// file and nothing exported to the environment.
class ServerConfig : public ::testing::Test {
protected:
  void SetUp() override {
    useRegistry("");
    // Called in both SetUp and TearDown so that no path given by one test carries over to the
    // next.
    NorbConfSetPath(nullptr);
  }
  void TearDown() override { NorbConfSetPath(nullptr); }

  // Values of the key HKEY_LOCAL_MACHINE\SOFTWARE\Pellam\Orvosystem.
  void useRegistry(const std::string& values) {
    // emplace first destroys the previous ScopedEnv, restoring the variable, before setting the
    // new file. This makes repeated calls within a test safe.
    registry_.emplace("ORVOQEL_REGISTRY",
                      dir_.write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvosystem]\n" + values));
  }
  void useDeveloperFile(const std::string& content) {
    developerFile_.emplace("__KERNEL_DEVELOPER", dir_.write("developer.conf", content));
  }
  // A server installation with its configuration file under root.
  std::string makeInstallation(const std::string& root, const std::optional<std::string>& norbConf) {
    fs::create_directories(dir_.file(root + "/bin"));
    if (norbConf) dir_.write(root + "/conf/norb.conf", *norbConf);
    return dir_.file(root);
  }
  // Every entry as "level name=value", in iteration order.
  std::vector<std::string> entries() {
    std::vector<std::string> all;
    // NorbConfStart begins the walk. NorbConfNext returns each name with its level and value, and
    // nullptr at the end.
    NorbConfStart();
    int level = 0;
    const char* v = nullptr;
    while (const char* name = NorbConfNext(&level, &v)) all.push_back(std::to_string(level) + " " + name + "=" + v);
    return all;
  }

  testsupport::TempDir dir_;
  ScopedEnv noenv_{"__NORBCONF_NOENV", "1"};
  ScopedEnv developer_{"__KERNEL_DEVELOPER", std::nullopt};
  ScopedEnv blockSize_{"NORB_BLOCK_SIZE", std::nullopt};
  ScopedEnv home_{"NORB_HOME", std::nullopt};
  std::optional<ScopedEnv> registry_;
  std::optional<ScopedEnv> developerFile_;
};

// "SCT_A = x  # note" gives "x": blanks around '=' and the trailing comment go. "y  " keeps its
// blanks because no comment follows. Leading blanks and the CR of CRLF are dropped. Lines without
// '=' or without a name give no entry, and a '#' before '=' makes the rest a comment. Values stop
// at 1023 characters, and a last line without a newline still counts.
TEST_F(ServerConfig, ParsesEntriesCommentsAndLineEnds) {
  useDeveloperFile(
      "# comment\n"
      "   # indented comment\n"
      "\n"
      "SCT_A = x  # note\n"
      "SCT_B=y  \n"
      "\tSCT_C=  spaced value\r\n"
      "SCT_D\n"
      "=no name\n"
      "SCT_E # a=b\n"
      "SCT_F=a=b\n"
      "SCT_L=" +
      std::string(3000, 'z') +
      "\n"
      "SCT_LAST=end");
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_A"), "x");
  EXPECT_EQ(value("SCT_B"), "y  ");
  EXPECT_EQ(value("SCT_C"), "spaced value");
  EXPECT_EQ(value("SCT_D"), "(null)");
  EXPECT_EQ(value("SCT_E"), "(null)");
  EXPECT_EQ(value("SCT_F"), "a=b");
  EXPECT_EQ(value("SCT_L").size(), 1023u);  // values stop at 1023 characters
  EXPECT_EQ(value("SCT_LAST"), "end");
  EXPECT_EQ(value(""), "(null)");
  EXPECT_EQ(NorbConfQuery(nullptr, NORBCONF_ALL), nullptr);
}

// "$NORB_HOMEx" names the unknown NORB_HOMEx and so gives nothing. "$$", a "${" without a closing
// brace, "${}" and a final "$" stay as written. Environment values are used but not expanded
// again. SCT_P7 copies SCT_P1's expanded value, and 1000 + 1000 characters are cut to 1023.
TEST_F(ServerConfig, ExpandsReferencesOnce) {
  ScopedEnv fromEnv("SCT_ENVREF", "fromenv");
  ScopedEnv literal("SCT_ENVLIT", "$NORB_HOME");
  useDeveloperFile(
      "NORB_HOME=C:\\srv\n"
      "SCT_P1=$NORB_HOME/bin\n"
      "SCT_P2=${NORB_HOME}x\n"
      "SCT_P3=pre$NORB_HOMEx\n"
      "SCT_P4=cost$$\n"
      "SCT_P5=${NORB_HOME\n"
      "SCT_P6=$SCT_ENVREF!\n"
      "SCT_P7=$SCT_P1\n"
      "SCT_P8=${}$\n"
      "SCT_P9=$SCT_NOTHING\n"
      "SCT_P10=$SCT_ENVLIT\n"
      "SCT_BIG=" +
      std::string(1000, 'a') +
      "\n"
      "SCT_P11=$SCT_BIG$SCT_BIG\n");
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_P1"), "C:\\srv/bin");
  EXPECT_EQ(value("SCT_P2"), "C:\\srvx");
  EXPECT_EQ(value("SCT_P3"), "pre");
  EXPECT_EQ(value("SCT_P4"), "cost$$");
  EXPECT_EQ(value("SCT_P5"), "${NORB_HOME");
  EXPECT_EQ(value("SCT_P6"), "fromenv!");
  EXPECT_EQ(value("SCT_P7"), "C:\\srv/bin");
  EXPECT_EQ(value("SCT_P8"), "${}$");
  EXPECT_EQ(value("SCT_P9"), "(null)");  // expands to nothing: no entry
  EXPECT_EQ(value("SCT_P10"), "$NORB_HOME");
  EXPECT_EQ(value("SCT_P11"), std::string(1023, 'a'));
}

// Headers match in any case. An unknown header like [Other] keeps the current table, and lines
// before any header go to the non-privileged table. With several tables in the mask,
// non-privileged beats group and group beats privileged. The environment only takes part when the
// mask includes non-privileged. SCT_Q=nonpriv replaces "first" in place, so it is listed first in
// its table.
TEST_F(ServerConfig, HeadersChooseTablesAndQueriesFollowTheMask) {
  useDeveloperFile(
      "SCT_Q=first\n"
      "[privileged]\n"
      "SCT_Q=priv\n"
      "[Other]\n"
      "SCT_STILL=priv-too\n"
      "[GROUP:staff]\n"
      "SCT_Q=group\n"
      "[GROUP]\n"
      "SCT_G2=g\n"
      "[NONPRIVILEGED]\n"
      "SCT_Q=nonpriv\n");
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_Q"), "nonpriv");
  EXPECT_EQ(value("SCT_Q", NORBCONF_PRIVILEGED), "priv");
  EXPECT_EQ(value("SCT_Q", NORBCONF_GROUP), "group");
  EXPECT_EQ(value("SCT_Q", NORBCONF_PRIVILEGED | NORBCONF_GROUP), "group");
  EXPECT_EQ(value("SCT_STILL", NORBCONF_PRIVILEGED), "priv-too");
  EXPECT_EQ(value("SCT_G2", NORBCONF_GROUP), "g");
  EXPECT_EQ(value("SCT_G2", NORBCONF_NONPRIVILEGED), "(null)");

  ScopedEnv env("SCT_Q", "env");
  EXPECT_EQ(value("SCT_Q", NORBCONF_PRIVILEGED), "priv");
  EXPECT_EQ(value("SCT_Q", NORBCONF_NONPRIVILEGED), "env");
  EXPECT_EQ(value("SCT_Q", NORBCONF_ALL), "env");

  std::vector<std::string> all = entries();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all[0], "1 SCT_Q=priv");
  EXPECT_EQ(all[1], "1 SCT_STILL=priv-too");
  EXPECT_EQ(all[2], "2 SCT_Q=group");
  EXPECT_EQ(all[3], "2 SCT_G2=g");
  EXPECT_EQ(all[4], "4 SCT_Q=nonpriv");
  int level = 9;
  const char* v = "x";
  EXPECT_EQ(NorbConfNext(&level, &v), nullptr);
  NorbConfRemove();
  // After the walk ends, and after a removal, NorbConfNext keeps returning nullptr and does not
  // load again.
  EXPECT_EQ(NorbConfNext(&level, &v), nullptr);
}

// Files ending in .conf in any case are read, while notes.txt and the directory e.conf are not.
// Names sort without regard to case: if B.conf sorted before a.conf, a.conf would leave
// SCT_X=first and SCT_Y=1. An empty value removes the entry from the current table only, so the
// privileged SCT_X stays. Each file starts in the non-privileged table.
TEST_F(ServerConfig, ExtraFilesMergeInNameOrderAndEmptyValuesRemove) {
  useDeveloperFile("[PRIVILEGED]\nNORB_CONF_DIR=" + dir_.file("extra") + "\nSCT_X=priv\n");
  dir_.write("extra/a.conf", "SCT_X=first\nSCT_Y=1\n");
  dir_.write("extra/B.conf", "SCT_X=\nSCT_Y=2\n");
  dir_.write("extra/c.CONF", "[PRIVILEGED]\nSCT_W=w\n");
  dir_.write("extra/d.conf", "SCT_V=each file starts non-privileged\n");
  dir_.write("extra/notes.txt", "SCT_N=1\n");
  fs::create_directories(dir_.file("extra/e.conf"));
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_X", NORBCONF_NONPRIVILEGED), "(null)");
  EXPECT_EQ(value("SCT_X", NORBCONF_PRIVILEGED), "priv");
  EXPECT_EQ(value("SCT_Y"), "2");
  EXPECT_EQ(value("SCT_W", NORBCONF_PRIVILEGED), "w");
  EXPECT_EQ(value("SCT_V", NORBCONF_NONPRIVILEGED), "each file starts non-privileged");
  EXPECT_EQ(value("SCT_N"), "(null)");
}

TEST_F(ServerConfig, BlockSizeIsNormalised) {
  struct Case {
    const char* line;
    const char* size;
  };
  // In these cases 2048 or less, text, or no value gives 2048, and anything larger gives 4096. A
  // value from the privileged table still ends up as the non-privileged entry.
  const Case cases[] = {{"NORB_BLOCK_SIZE=1000\n", "2048"},
                        {"NORB_BLOCK_SIZE=2048\n", "2048"},
                        {"NORB_BLOCK_SIZE=3000\n", "4096"},
                        {"NORB_BLOCK_SIZE=9000\n", "4096"},
                        {"NORB_BLOCK_SIZE=abc\n", "2048"},
                        {"", "2048"},
                        {"[PRIVILEGED]\nNORB_BLOCK_SIZE=4096\n", "4096"}};
  for (const Case& c : cases) {
    useDeveloperFile(c.line);
    // Removing the store makes the next query load the new file.
    NorbConfRemove();
    EXPECT_EQ(value("NORB_BLOCK_SIZE", NORBCONF_NONPRIVILEGED), c.size) << c.line;
  }
  // The environment value 5000 is what gets normalised, giving 4096 in the store, but a
  // non-privileged query still returns the raw environment text.
  ScopedEnv fromEnv("NORB_BLOCK_SIZE", "5000");
  useDeveloperFile("NORB_BLOCK_SIZE=1000\n");
  NorbConfRemove();
  EXPECT_EQ(value("NORB_BLOCK_SIZE", NORBCONF_NONPRIVILEGED | NORBCONF_PRIVILEGED), "5000");
  std::vector<std::string> all = entries();
  EXPECT_EQ(all.back(), "4 NORB_BLOCK_SIZE=4096");
}

TEST_F(ServerConfig, WithoutAnyInstallationOnlyTheBlockSizeIsKnown) {
  EXPECT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(entries(), std::vector<std::string>{"4 NORB_BLOCK_SIZE=2048"});
}

TEST_F(ServerConfig, ReadsNorbConfAndNorbDOfTheDataArea) {
  dir_.write("area/conf/sys/norb.conf", "SCT_AREA=1\n");
  dir_.write("area/conf/sys/norb.d/x.conf", "SCT_AREA_D=2\n");
  useRegistry("DATA_DIRECTORY=" + dir_.file("area") + "\n");
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_AREA"), "1");
  EXPECT_EQ(value("SCT_AREA_D"), "2");
}

// The registry's home path has a trailing slash, and the stored NORB_HOME is its canonical form.
// With exporting allowed, loading sets NORB_HOME, the file's value and the block size in the
// environment.
TEST_F(ServerConfig, FindsTheServerThroughTheRegistry) {
  ScopedEnv exported("__NORBCONF_NOENV", std::nullopt);
  ScopedEnv fromFile("SCT_SRV", std::nullopt);
  std::string home = makeInstallation("srv", "SCT_SRV=1\n");
  useRegistry("NORB_HOME=" + home + "/\n");
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_SRV"), "1");
  EXPECT_EQ(value("NORB_HOME", NORBCONF_NONPRIVILEGED), realPath(home));
  EXPECT_STREQ(getenv("NORB_HOME"), realPath(home).c_str());
  EXPECT_STREQ(getenv("SCT_SRV"), "1");
  EXPECT_STREQ(getenv("NORB_BLOCK_SIZE"), "2048");
}

// For the same name, the data area's norb.conf wins over the installation's.
TEST_F(ServerConfig, DataAreaComesBeforeTheServerInstallation) {
  std::string home = makeInstallation("srv", "SCT_WHERE=install\n");
  dir_.write("area/conf/sys/norb.conf", "SCT_WHERE=area\n");
  useRegistry("NORB_HOME=" + home + "\nDATA_DIRECTORY=" + dir_.file("area") + "\n");
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_WHERE"), "area");
  EXPECT_EQ(value("NORB_HOME"), realPath(home));
}

// The installation that holds the loaded runtime library is used ahead of the registry's
// NORB_HOME, which points at "other".
TEST_F(ServerConfig, FindsTheServerThroughItsLoadedRuntime) {
  std::string home = makeInstallation("rt", "SCT_RT=1\n");
  std::string runtime = home + "/bin/libnorbrtl64.so";
  fs::copy_file(testsupport::testBinDir() + "/libserverconfig_runtime_stub.so", runtime);
  useRegistry("NORB_HOME=" + makeInstallation("other", "SCT_RT=other\n") + "\n");
  void* module = dlopen(runtime.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_EQ(NorbConfExists(), 1);
  EXPECT_EQ(value("SCT_RT"), "1");
  EXPECT_EQ(value("NORB_HOME"), realPath(home));
  NorbConfRemove();
  dlclose(module);
}

// Without norb.conf, NorbConfExists returns 0 rather than ending the process. A later call tries
// again.
TEST_F(ServerConfig, AFailedLoadGivesTheSameAnswerOnEveryCall) {
  std::string home = makeInstallation("srv", std::nullopt);
  useRegistry("NORB_HOME=" + home + "\n");
  EXPECT_EQ(NorbConfExists(), 0);
  EXPECT_EQ(NorbConfExists(), 0);  // no partial store counts as loaded
  dir_.write("srv/conf/norb.conf", "SCT_LATE=1\n");
  EXPECT_EQ(NorbConfExists(), 1);  // the next call loads again
  EXPECT_EQ(value("SCT_LATE"), "1");
  EXPECT_EQ(value("NORB_HOME", NORBCONF_NONPRIVILEGED), realPath(home));
}

using ServerConfigDeathTest = ServerConfig;

TEST_F(ServerConfigDeathTest, AMissingFileEndsTheProcessWithCode91) {
  // The threadsafe style runs the death statement in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  useRegistry("NORB_HOME=" + makeInstallation("srv", std::nullopt) + "\n");
  EXPECT_EXIT(NorbConfCreate(), ::testing::ExitedWithCode(91), "Cannot load config file! : No such file");
  EXPECT_EXIT(NorbConfQuery("X", 7), ::testing::ExitedWithCode(91), "Cannot load config file!");
}

TEST_F(ServerConfigDeathTest, OnlyAnAbsoluteDeveloperFileIsOpened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnv relative("__KERNEL_DEVELOPER", "developer.conf");
  // A relative developer path is not opened, so loading fails.
  EXPECT_EQ(NorbConfExists(), 0);
  NorbConfRemove();
  EXPECT_EXIT(NorbConfCreate(), ::testing::ExitedWithCode(91), "Cannot load config file! \\(#9091\\) : ");
  ScopedEnv missing("__KERNEL_DEVELOPER", dir_.file("missing.conf"));
  EXPECT_EXIT(NorbConfStart(), ::testing::ExitedWithCode(91), "\\(#9091\\) : No such file");
}

// The store gets the expanded value with its leading blanks, "  2048-x". The environment gets the
// blanks trimmed and $ left unexpanded. An empty value removes the name from both. A null value
// for a name with no entry leaves its environment variable alone. With __NORBCONF_NOENV set, only
// the store changes.
TEST_F(ServerConfig, UpdateSetsAndRemovesInStoreAndEnvironment) {
  ScopedEnv exported("__NORBCONF_NOENV", std::nullopt);
  ScopedEnv updated("SCT_U", std::nullopt);
  ScopedEnv envOnly("SCT_ENVONLY", "keep");
  ASSERT_EQ(NorbConfUpdate("SCT_U", "  $NORB_BLOCK_SIZE-x"), 0);
  EXPECT_EQ(entries().back(), "4 SCT_U=  2048-x");
  EXPECT_STREQ(getenv("SCT_U"), "$NORB_BLOCK_SIZE-x");
  EXPECT_EQ(NorbConfUpdate("SCT_U", ""), 0);
  EXPECT_EQ(value("SCT_U"), "(null)");
  EXPECT_EQ(getenv("SCT_U"), nullptr);
  EXPECT_EQ(NorbConfUpdate("SCT_ENVONLY", nullptr), 0);
  EXPECT_STREQ(getenv("SCT_ENVONLY"), "keep");  // no entry was removed

  ScopedEnv locked("__NORBCONF_NOENV", "1");
  ASSERT_EQ(NorbConfUpdate("SCT_U", "quiet"), 0);
  EXPECT_EQ(value("SCT_U"), "quiet");
  EXPECT_EQ(getenv("SCT_U"), nullptr);
}

// An existing variable (SCT_E) is not overwritten, and for SCT_G the non-privileged value is
// exported.
TEST_F(ServerConfig, ExportLeavesExistingVariablesAndPrefersTheHighestTable) {
  ScopedEnv exported("__NORBCONF_NOENV", std::nullopt);
  ScopedEnv e("SCT_E", "env");
  ScopedEnv f("SCT_F", std::nullopt);
  ScopedEnv g("SCT_G", std::nullopt);
  useDeveloperFile("SCT_E=file\nSCT_F=f\n[PRIVILEGED]\nSCT_G=priv\n[NONPRIVILEGED]\nSCT_G=nonpriv\n");
  ASSERT_EQ(NorbConfExists(), 1);
  EXPECT_STREQ(getenv("SCT_E"), "env");
  EXPECT_STREQ(getenv("SCT_F"), "f");
  EXPECT_STREQ(getenv("SCT_G"), "nonpriv");
}

TEST_F(ServerConfig, PrintListsTablesWithEnvironmentValues) {
  useDeveloperFile("[PRIVILEGED]\nSCT_P=p\n[GROUP:x]\nSCT_GR=g\n[NONPRIVILEGED]\nSCT_N=n\n");
  ScopedEnv p("SCT_P", "envp");
  ScopedEnv n("SCT_N", "envn");
  ::testing::internal::CaptureStdout();
  // Each table is printed under its heading, with a tab before the name and another before the
  // value. Only the non-privileged rows show environment values, so SCT_P prints p but SCT_N
  // prints envn.
  NorbConfPrint();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Table level : Privileged\n\tSCT_P\tp\n"
            "Table level : Group\n\tSCT_GR\tg\n"
            "Table level : Non-privileged\n\tSCT_N\tenvn\n\tNORB_BLOCK_SIZE\t2048\n");
}

// A given path replaces the registry search. It survives NorbConfRemove, and only an empty path
// brings the search back.
TEST_F(ServerConfig, AGivenPathStopsTheSearchForTheServer) {
  std::string home = makeInstallation("srv", "SCT_SRV=1\n");
  useRegistry("NORB_HOME=" + home + "\n");
  NorbConfSetPath("/some/path");
  EXPECT_EQ(value("SCT_SRV"), "(null)");
  EXPECT_EQ(value("NORB_HOME"), "(null)");
  EXPECT_EQ(value("NORB_BLOCK_SIZE"), "(null)");  // a reload leaves the block size alone
  NorbConfRemove();
  EXPECT_EQ(value("SCT_SRV"), "(null)");  // still given after a removal
  NorbConfSetPath("");
  EXPECT_EQ(value("SCT_SRV"), "1");
  EXPECT_EQ(value("NORB_HOME"), realPath(home));
}

// The data area.
class DataArea : public ServerConfig {
protected:
  // The registry's data directory; makeArea creates its five subdirectories and two empty control
  // files.
  std::string area() const { return dir_.file("area"); }
  void makeArea() {
    for (const char* sub : {"conf/sys", "conf/qel", "log", "db", "ctl"}) fs::create_directories(area() + "/" + sub);
    dir_.write("area/ctl/CONTROL.BAF", "");
    dir_.write("area/ctl/CONTROL.BIF", "");
    useRegistry("DATA_DIRECTORY=" + area() + "\n");
  }
  int check(int flags, std::string& out, std::string& error) {
    // Both buffers are prefilled with "untouched" so a check can see which ones the call wrote.
    char o[1024] = "untouched";
    char e[1024] = "untouched";
    int rc = GetOrvoDataArea(o, sizeof o, flags, e, sizeof e);
    out = o;
    error = e;
    return rc;
  }
};

TEST_F(DataArea, NotConfigured) {
  std::string out, error;
  // Not configured gives 2 with a message, and the output buffer is not written.
  EXPECT_EQ(check(0, out, error), 2);
  EXPECT_EQ(error, "The Orvo data area is not configured");
  EXPECT_EQ(check(DATA_AREA_LOG, out, error), 2);
  EXPECT_EQ(out, "untouched");
}

TEST_F(DataArea, FoundAndCheckedDirectories) {
  makeArea();
  std::string out, error;
  EXPECT_EQ(check(0, out, error), 0);
  EXPECT_EQ(out, "untouched");  // flags 0 only ask whether one is configured
  EXPECT_EQ(error, "");
  EXPECT_EQ(check(0x3e, out, error), 0);
  EXPECT_EQ(out, area());
  // The path is cut to fit: 6 bytes hold 5 characters and the NUL.
  char small[6];
  EXPECT_EQ(GetOrvoDataArea(small, sizeof small, DATA_AREA_DB, nullptr, 0), 0);
  EXPECT_EQ(std::string(small), area().substr(0, 5));
}

TEST_F(DataArea, ReportsWhatIsMissing) {
  makeArea();
  std::string out, error;
  // Something missing gives 20 and a message naming the path, and so does a plain file where a
  // directory should be.
  fs::remove(area() + "/log");
  EXPECT_EQ(check(DATA_AREA_LOG, out, error), 20);
  EXPECT_EQ(error, "The log directory in the Orvo data area does not exist: " + area() + "/log");
  dir_.write("area/log", "a file");
  EXPECT_EQ(check(DATA_AREA_LOG | DATA_AREA_CONF_SYS, out, error), 20);
  EXPECT_EQ(error, "The log directory in the Orvo data area is not a directory: " + area() + "/log");
  fs::remove_all(area() + "/conf/qel");
  EXPECT_EQ(check(DATA_AREA_LOG | DATA_AREA_CONF_QEL, out, error), 20);  // conf/qel is checked before log
  EXPECT_EQ(error, "The conf/qel directory in the Orvo data area does not exist: " + area() + "/conf/qel");

  // A missing control file gives 2, and so does a directory with that name. On failure the output
  // stays unwritten.
  fs::remove(area() + "/ctl/CONTROL.BIF");
  EXPECT_EQ(check(DATA_AREA_CTL, out, error), 2);
  EXPECT_EQ(error, "The CONTROL.BIF file was not found at " + area() + "/ctl/CONTROL.BIF");
  fs::remove(area() + "/ctl/CONTROL.BAF");
  fs::create_directories(area() + "/ctl/CONTROL.BAF");
  EXPECT_EQ(check(DATA_AREA_CTL, out, error), 2);
  EXPECT_EQ(error, "The CONTROL.BAF file was not found at " + area() + "/ctl/CONTROL.BAF");
  EXPECT_EQ(out, "untouched");

  char shortError[12];
  // The error text is cut to 11 characters plus the NUL, even with no output buffer.
  EXPECT_EQ(GetOrvoDataArea(nullptr, 0, DATA_AREA_CTL, shortError, sizeof shortError), 2);
  EXPECT_STREQ(shortError, "The CONTROL");
}

TEST_F(DataArea, ReadOnlyControlFilesCount) {
  makeArea();
  // Control files without write permission still pass.
  chmod((area() + "/ctl/CONTROL.BAF").c_str(), 0444);
  chmod((area() + "/ctl/CONTROL.BIF").c_str(), 0444);
  std::string out, error;
  EXPECT_EQ(check(DATA_AREA_CTL, out, error), 0) << error;
}

TEST_F(DataArea, TheAreaItselfMustBeADirectory) {
  std::string out, error;
  // A missing area gives ENOENT, and a plain file used as the area gives 20.
  useRegistry("DATA_DIRECTORY=" + dir_.file("nothing") + "\n");
  EXPECT_EQ(check(DATA_AREA_LOG, out, error), ENOENT);
  EXPECT_EQ(error, "The Orvo data area does not exist: " + dir_.file("nothing"));
  useRegistry("DATA_DIRECTORY=" + dir_.write("plain", "x") + "\n");
  EXPECT_EQ(check(DATA_AREA_LOG, out, error), 20);
  EXPECT_EQ(error, "The Orvo data area is not a directory: " + dir_.file("plain"));
}

}  // namespace
