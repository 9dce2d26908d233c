/*
 * Covers the fallback beside the program over many path shapes. It then checks the order of the
 * lookups by building and removing directories one step at a time. Last, it checks a buffer that
 * is too small and a null buffer.
 */
#include "conflocator/conf_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace conflocator {
namespace {

namespace fs = std::filesystem;

// Every lookup but the one beside the program comes from a private registry
// file and the environment, so nothing of the machine leaks in.
class ConfLocatorTest : public ::testing::Test {
protected:
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry{"ORVOQEL_REGISTRY", dir.file("registry.conf")};
  testsupport::ScopedEnv qelDir{"QEL_CONFIG_DIR", std::nullopt};
  testsupport::ScopedEnv developer{"__KERNEL_DEVELOPER", std::nullopt};

  std::string filePath(const char* program) {
    // The preset text shows that a successful call overwrites the buffer.
    char buffer[1024] = "unchanged";
    EXPECT_TRUE(GetConfFilePath(program, "nopa.conf", buffer, sizeof buffer));
    return buffer;
  }
};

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
  // Only the program path's last separator and the one before it matter. A path with no slash
  // falls back to backslashes, so "C:\App\bin\htmlrunner" keeps them in front of the added
  // "/nopa.conf".
  for (const Case& c : cases) EXPECT_EQ(filePath(c.program), c.expected) << c.program;
  EXPECT_EQ(filePath(nullptr), "../conf/nopa.conf");

  char buffer[1024];
  ASSERT_TRUE(GetConfDirPath("/opt/orvoqel/bin/watchsvc", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/opt/orvoqel/conf");
}

TEST_F(ConfLocatorTest, LookupsApplyInOrder) {
  std::string area = dir.path() + "/area";
  fs::create_directories(area + "/conf/qel");
  std::string qel = dir.path() + "/qelconf";
  fs::create_directories(qel);
  std::string home = dir.path() + "/home";
  fs::create_directories(home);
  // The test expects the data area to resolve to DATA_DIRECTORY, so the conf/qel directory beneath
  // it wins first.
  dir.write("registry.conf",
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvosystem]\nDATA_DIRECTORY=" + area +
                "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" + home + "\n");
  testsupport::ScopedEnv qelSet("QEL_CONFIG_DIR", qel);
  const char* program = "/opt/orvoqel/bin/textrunner";

  EXPECT_EQ(filePath(program), area + "/conf/qel/nopa.conf");

  // Without conf/qel, the data area lookup fails its directory check, and QEL_CONFIG_DIR is next.
  fs::remove_all(area + "/conf/qel");
  EXPECT_EQ(filePath(program), qel + "/nopa.conf");

  // A QEL_CONFIG_DIR naming a file is passed over; the registry's home gives
  // its conf directory without checking that one.
  testsupport::ScopedEnv qelFile("QEL_CONFIG_DIR", dir.write("plain.txt", "x"));
  EXPECT_EQ(filePath(program), home + "/conf/nopa.conf");

  // With the home gone, its stat fails, so only the program path is left.
  fs::remove_all(home);
  EXPECT_EQ(filePath(program), "/opt/orvoqel/conf/nopa.conf");
}

TEST_F(ConfLocatorTest, ResultThatDoesNotFitLeavesAnEmptyBuffer) {
  // The 27-character result cannot fit in 12 bytes together with its terminator.
  char buffer[12] = "unchanged";
  EXPECT_FALSE(GetConfFilePath("/opt/orvoqel/bin/textrunner", "nopa.conf", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  // A null buffer fails with nothing to write into.
  EXPECT_FALSE(GetConfDirPath("/a/bin/x", nullptr, 10));
}

}  // namespace
}  // namespace conflocator
