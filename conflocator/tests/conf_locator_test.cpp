/*
 * Checks where configuration files and directories are found. The fixture points ORVOQEL_REGISTRY
 * at a file in a temporary directory and gives QEL_CONFIG_DIR and __KERNEL_DEVELOPER no value, so
 * each test sets up exactly the registry entries and directories it needs. The tests cover the
 * fall-back beside the program's directory, the order of the lookups, results that do not fit,
 * what FindQelConfigDir logs, and the fall-back for the running program.
 */
#include "conflocator/conf_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "baselib/logging.h"
#include "test_support.h"

namespace conflocator {
namespace {

namespace fs = std::filesystem;

// Every lookup but the one beside the program comes from a private registry
// file and the environment, so nothing of the machine leaks in.
class ConfLocatorTest : public ::testing::Test {
protected:
  testsupport::TempDir dir;
  // Until a test writes registry.conf there is no registry file, so in the first test only the
  // fall-back beside the program can answer.
  testsupport::ScopedEnv registry{"ORVOQEL_REGISTRY", dir.file("registry.conf")};
  testsupport::ScopedEnv qelDir{"QEL_CONFIG_DIR", std::nullopt};
  testsupport::ScopedEnv developer{"__KERNEL_DEVELOPER", std::nullopt};

  std::string filePath(const char* program) {
    // The buffer starts non-empty, so a success that wrote nothing shows up as "unchanged" in the
    // comparison.
    char buffer[1024] = "unchanged";
    EXPECT_TRUE(GetConfFilePath(program, "nopa.conf", buffer, sizeof buffer));
    return buffer;
  }
};

// The fall-back is the parent of the program's directory plus conf: /opt/orvoqel/bin/textrunner
// gives /opt/orvoqel, then /opt/orvoqel/conf/nopa.conf. A bare name has no directory, so its
// parent is the relative "..". Backslashes in front stay as written while the joins use "/", as in
// C:\App\bin\htmlrunner giving C:\App\conf/nopa.conf.
TEST_F(ConfLocatorTest, FallsBackBesideTheProgramsDirectory) {
  struct Case {
    const char* program;
    const char* expected;
  } cases[] = {
      {"/opt/orvoqel/bin/textrunner", "/opt/orvoqel/conf/nopa.conf"},
      {"C:/App/bin/htmlrunner", "C:/App/conf/nopa.conf"},
      {"C:\\App\\bin\\htmlrunner", "C:\\App\\conf/nopa.conf"},
      {"bin\\htmlrunner", "conf/nopa.conf"},
      {"bin/htmlrunner", "conf/nopa.conf"},
      {".\\htmlrunner", "../conf/nopa.conf"},
      {"./htmlrunner", "../conf/nopa.conf"},
      {"htmlrunner", "../conf/nopa.conf"},
      {"", "../conf/nopa.conf"},
      {"../bin/htmlrunner", "../conf/nopa.conf"},
      // Drive letters mean nothing here; "C:" is a plain relative name.
      {"C:\\htmlrunner", "conf/nopa.conf"},
      {"/htmlrunner", "/nopa.conf"},
  };
  for (const Case& c : cases) EXPECT_EQ(filePath(c.program), c.expected) << c.program;
  EXPECT_EQ(filePath(nullptr), "../conf/nopa.conf");

  char buffer[1024];
  ASSERT_TRUE(GetConfDirPath("/opt/orvoqel/bin/watchsvc", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/opt/orvoqel/conf");
}

// Each step removes the candidate that just won, so the next one in order must answer.
TEST_F(ConfLocatorTest, LookupsApplyInOrder) {
  std::string area = dir.path() + "/area";
  fs::create_directories(area + "/conf/qel");
  std::string qel = dir.path() + "/qelconf";
  fs::create_directories(qel);
  std::string home = dir.path() + "/home";
  fs::create_directories(home);
  dir.write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvosystem]\nDATA_DIRECTORY=" + area +
                                 "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" + home + "\n");
  testsupport::ScopedEnv qelSet("QEL_CONFIG_DIR", qel);
  const char* program = "/opt/orvoqel/bin/textrunner";

  // The data area's conf/qel exists, so it wins though QEL_CONFIG_DIR also names a directory.
  EXPECT_EQ(filePath(program), area + "/conf/qel/nopa.conf");

  fs::remove_all(area + "/conf/qel");
  EXPECT_EQ(filePath(program), qel + "/nopa.conf");

  // A QEL_CONFIG_DIR naming a file is passed over; the registry's home gives
  // its conf directory without checking that one.
  testsupport::ScopedEnv qelFile("QEL_CONFIG_DIR", dir.write("plain.txt", "x"));
  EXPECT_EQ(filePath(program), home + "/conf/nopa.conf");

  // With home itself gone the registry entry is passed over; only its conf subdirectory goes
  // unchecked.
  fs::remove_all(home);
  EXPECT_EQ(filePath(program), "/opt/orvoqel/conf/nopa.conf");
}

TEST_F(ConfLocatorTest, ResultThatDoesNotFitLeavesAnEmptyBuffer) {
  // 12 bytes cannot hold the 27 characters of /opt/orvoqel/conf/nopa.conf, so the call fails and
  // the buffer is emptied rather than cut.
  char buffer[12] = "unchanged";
  EXPECT_FALSE(GetConfFilePath("/opt/orvoqel/bin/textrunner", "nopa.conf", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(GetConfDirPath("/a/bin/x", nullptr, 10));
}

struct Lines {
  std::vector<std::string> all;
  // Fits a C callback: the user pointer carries the Lines that receives each line.
  static void Collect(void* user, const char* line) { static_cast<Lines*>(user)->all.push_back(line); }
  // The lines from the context on, without the time stamps in front.
  std::vector<std::string> tails() const {
    std::vector<std::string> out;
    for (const std::string& line : all) {
      size_t at = line.find("GetQelConfigDir");
      out.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return out;
  }
};

TEST_F(ConfLocatorTest, EachLookupTellsTheLoggerWhatItFound) {
  std::string area = dir.path() + "/area";
  fs::create_directories(area + "/conf");
  std::string home = dir.path() + "/home";
  fs::create_directories(home);
  std::string plain = dir.write("plain.txt", "x");
  dir.write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvosystem]\nDATA_DIRECTORY=" + area +
                                 "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" + home + "\n");
  // QEL_CONFIG_DIR names a plain file, so the lookup passes it over and the registry's home
  // answers.
  testsupport::ScopedEnv qelFile("QEL_CONFIG_DIR", plain);
  Logger* logger = Logger_New(5, nullptr, 0);
  Lines lines;
  Logger_SetCallback(logger, Lines::Collect, &lines);

  std::string found;
  ASSERT_TRUE(FindQelConfigDir(found, logger));
  EXPECT_EQ(found, home + "/conf");
  std::vector<std::string> tails = lines.tails();
  // Four messages: the missing data-area directory, the variable's value, its rejection, and the
  // choice; all lines are printed on a mismatch.
  ASSERT_EQ(tails.size(), 4u) << ::testing::PrintToString(lines.all);
  EXPECT_NE(tails[0].find("#2 The conf/qel directory in the Orvo data area does not exist"), std::string::npos);
  EXPECT_NE(tails[1].find("QEL_CONFIG_DIR=" + plain), std::string::npos);
  EXPECT_NE(tails[2].find("#2 QEL_CONFIG_DIR found in norb.conf but is not a directory"), std::string::npos);
  EXPECT_NE(tails[3].find("Using Orvoqel config at: " + home + "/conf"), std::string::npos);

  // A candidate too long for the caller's buffer counts as missing.
  lines.all.clear();
  // home + "/conf" has home.size() + 5 characters, so with its NUL it needs one byte more than the
  // limit; the data-area path, with area as long as home, is longer still, so nothing fits and the
  // last line is an ERROR.
  EXPECT_FALSE(FindQelConfigDir(found, logger, home.size() + 5));
  ASSERT_FALSE(lines.all.empty());
  EXPECT_NE(lines.all.back().find("ERROR] GetQelConfigDir: #2 Orvoqel configuration directory not found"),
            std::string::npos);

  // Without a logger nothing is written and the same directory is found.
  lines.all.clear();
  EXPECT_TRUE(FindQelConfigDir(found));
  EXPECT_TRUE(lines.all.empty());
  Logger_Delete(logger);
}

TEST_F(ConfLocatorTest, ALibraryFallsBackBesideTheRunningProgram) {
  // The tests run from <build>/testbin: the fall-back is <build>/conf.
  char expected[1024];
  // /proc/self/exe names the test binary itself, so the expected value comes from the same
  // GetConfDirPath rule.
  ASSERT_TRUE(GetConfDirPath((fs::read_symlink("/proc/self/exe").string()).c_str(), expected, sizeof expected));
  EXPECT_EQ(fs::path(expected).filename(), "conf");
  char buffer[1024] = "unchanged";
  ASSERT_TRUE(GetRunningProgramConfDir(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, expected);
  char small[4] = "xyz";
  EXPECT_FALSE(GetRunningProgramConfDir(small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace conflocator
