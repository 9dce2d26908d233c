/*
 * Tests share-path handling: whether a UNC path counts as connected, connecting and disconnecting
 * shares, and turning a UNC path into a local one. The fixture creates directories and a plain
 * file, then writes a share map under the Pellam Orvoqel Shares key with one good share and broken
 * entries: a missing directory, a file, a relative path, and an open directory. Since connections
 * outlive a test, TearDown drops the docs share each time.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "baselib/shares.h"
#include "test_support.h"

namespace {

// A share map with one good share and several broken ones.
class Shares : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("docs/a"));
    std::filesystem::create_directories(dir_.file("open"));
    dir_.write("afile", "x");
    registry_.emplace("ORVOQEL_REGISTRY", dir_.write("registry.conf",
                                                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel\\Shares]\n"
                                                     "srv/docs=" +
                                                         dir_.file("docs") +
                                                         "\n"
                                                         "srv/missing=" +
                                                         dir_.file("nothere") +
                                                         "\n"
                                                         "srv/file=" +
                                                         dir_.file("afile") +
                                                         "\n"
                                                         "srv/relative=docs\n"
                                                         "srv/open=" +
                                                         dir_.file("open") + "\n"));
  }
  void TearDown() override {
    // Called whether or not the test connected, so its result is ignored.
    ShareDisconnect("\\\\srv\\docs", 1);  // connections are process-wide
  }

  testsupport::TempDir dir_;
  // Kept optional so the variable can be set in SetUp, once the registry file's path is known, and
  // restored when the fixture is destroyed.
  std::optional<testsupport::ScopedEnv> registry_;
};

std::string hostName() {
  // Zeroed buffer and a length one short keep the name terminated even when gethostname truncates
  // it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

TEST_F(Shares, LocalPathsNeedNoConnection) {
  int error = -1;
  // Drive-letter paths, Unix paths and UNC paths that name this host need no connection, so they
  // report 1 with error 0.
  EXPECT_EQ(IsShareConnected("C:\\data", &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(IsShareConnected("/srv/data", &error), 1);
  EXPECT_EQ(IsShareConnected(("\\\\" + hostName() + "\\share\\x").c_str(), &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(IsShareConnected(nullptr, &error), 0);
  EXPECT_EQ(error, 87);  // the defined "invalid parameter" code, not EINVAL
  // A remote path with no error pointer is allowed and just reports not connected.
  EXPECT_EQ(IsShareConnected("\\\\srv\\docs\\a", nullptr), 0);
}

TEST_F(Shares, ConnectingMakesTheWholeShareConnected) {
  int error = -1;
  EXPECT_EQ(IsShareConnected("\\\\srv\\docs\\a\\b", &error), 0);
  EXPECT_EQ(error, 0);
  // Connecting a deep path connects its whole share, which the following checks confirm through
  // other paths on \\srv\docs.
  ASSERT_EQ(ShareConnect("\\\\srv\\docs\\a\\b"), 0);
  EXPECT_EQ(IsShareConnected("\\\\srv\\docs\\a\\b", &error), 1);
  EXPECT_EQ(IsShareConnected("\\\\srv\\docs", &error), 1);
  // Server and share names match without regard to case, and '/' serves as a separator after the
  // server.
  EXPECT_EQ(IsShareConnected("\\\\SRV\\Docs\\x", &error), 1);
  EXPECT_EQ(IsShareConnected("\\\\srv/docs/x", &error), 1);
  // Whole components: a share whose name merely begins alike is not connected.
  EXPECT_EQ(IsShareConnected("\\\\srv\\docs2\\x", &error), 0);
  EXPECT_EQ(IsShareConnected("\\\\srvx\\docs\\x", &error), 0);
  EXPECT_EQ(error, 0);

  // A trailing backslash still names the share. A second disconnect then reports ENOTCONN.
  EXPECT_EQ(ShareDisconnect("\\\\srv\\docs\\", 0), 0);
  EXPECT_EQ(IsShareConnected("\\\\srv\\docs\\a", &error), 0);
  EXPECT_EQ(ShareDisconnect("\\\\srv\\docs", 0), ENOTCONN);
  EXPECT_EQ(ShareDisconnect(nullptr, 0), EINVAL);
}

TEST_F(Shares, CredentialsAreAcceptedButTheProcessRightsDecide) {
  // User and password are accepted, but whether the directory can be reached is checked with the
  // process's own rights.
  EXPECT_EQ(ShareConnectAs("\\\\srv\\docs\\a", "DOMAIN\\someone", "secret"), 0);
  EXPECT_EQ(IsShareConnected("\\\\srv\\docs\\a", nullptr), 1);
  EXPECT_EQ(ShareConnectAs("\\\\srv\\missing", "someone", "secret"), ENOENT);
}

TEST_F(Shares, ConnectReportsWhyAShareCannotBeReached) {
  struct Case {
    const char* path;
    int result;
  };
  // 11 characters of prefix plus 1100 gives a path long enough to be rejected with ENAMETOOLONG.
  const std::string tooLong = "\\\\srv\\docs\\" + std::string(1100, 'a');
  const Case cases[] = {
      {"\\\\srv\\unknown\\x", ENOENT},                                // not in the share map
      {"\\\\other\\docs", ENOENT},     {"\\\\srv\\missing", ENOENT},  // mapped directory is gone
      {"\\\\srv\\file", ENOTDIR},      {"\\\\srv\\relative", EINVAL}, {"\\\\srv", EINVAL},
      {"\\\\srv\\", EINVAL},           {"/local/dir", EINVAL},        {tooLong.c_str(), ENAMETOOLONG},
  };
  for (const Case& c : cases) EXPECT_EQ(ShareConnect(c.path), c.result) << c.path;
  // A null path gives -1, not an errno value like the other failures.
  EXPECT_EQ(ShareConnect(nullptr), -1);
  EXPECT_EQ(ShareConnectAs(nullptr, "user", "secret"), -1);
}

TEST_F(Shares, ConnectChecksTheDirectoryWithTheCallersRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  // The temporary directory must be traversable by nobody, while docs stays root-only, so only
  // open can be reached after dropping rights.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.file("docs").c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir_.file("open").c_str(), 0755), 0);
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  // The rights are dropped in a child, so the test process keeps root and no connection made there
  // reaches the parent. Exit 100 means the drop failed, 1 that open was refused, and 2 that docs
  // was not refused with EACCES.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(100);
    if (ShareConnect("\\\\srv\\open") != 0) _exit(1);
    _exit(ShareConnect("\\\\srv\\docs") == EACCES ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Shares, LocalPathFollowsTheShareMap) {
  char out[2048];
  // The part after the share is appended with '/' separators under the mapped directory.
  ASSERT_EQ(KvoShareLocalPath("\\\\srv\\docs\\a\\b.txt", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), dir_.file("docs") + "/a/b.txt");
  ASSERT_EQ(KvoShareLocalPath("\\\\SRV\\docs", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), dir_.file("docs"));
  // A path that is already local is copied unchanged.
  ASSERT_EQ(KvoShareLocalPath("/already/local", out, sizeof out), 0);
  EXPECT_STREQ(out, "/already/local");
  EXPECT_EQ(KvoShareLocalPath("\\\\srv\\unknown\\x", out, sizeof out), ENOENT);
  // On failure the output is left empty, including when the 8-byte buffer is too small and ERANGE
  // is returned.
  EXPECT_STREQ(out, "");
  char small[8];
  EXPECT_EQ(KvoShareLocalPath("\\\\srv\\docs\\a", small, sizeof small), ERANGE);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(KvoShareLocalPath(nullptr, out, sizeof out), EINVAL);
}

}  // namespace
