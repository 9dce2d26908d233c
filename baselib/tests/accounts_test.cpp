/*
 * Tests the account routines against the local user and group databases: the effective user and
 * short host name, truncation into small buffers, the error message format, the group list with
 * well-known names first, and classification of identifier strings. Tests that must change
 * identity need root and run their checks in a forked child through runAs, so the test process
 * keeps its own uid.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baselib/accounts.h"

namespace {

// The buffer is zeroed and gethostname gets one byte less, so the name stays terminated;
// everything from the first dot on is cut.
std::string shortHostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name = host;
  return name.substr(0, name.find('.'));
}

std::vector<std::string> userGroups() {
  char** list = nullptr;
  int count = -1;
  char error[512] = "untouched";
  // error starts non-empty so the check below proves that the routine clears it on success.
  EXPECT_EQ(KvoGetUserGroups(&list, &count, error, sizeof error), 0) << error;
  EXPECT_STREQ(error, "");
  std::vector<std::string> names;
  if (list == nullptr) return names;
  for (char** p = list; *p != nullptr; ++p) names.emplace_back(*p);
  // count must agree with the length of the null-terminated list.
  EXPECT_EQ(static_cast<size_t>(count), names.size());
  KvoFreeUserGroups(list);
  return names;
}

// Runs check in a child that has become uid/gid (without supplementary
// groups); the child's exit code is check's result.
int runAs(uid_t uid, gid_t gid, const std::function<int()>& check) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Supplementary groups are dropped and the gid is set before the uid, since a process that has
    // given up root may not change its groups afterwards. Exit code 100 marks a failed switch,
    // apart from the codes check returns.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(100);
    _exit(check());
  }
  int status = 0;
  // Returns -1 for a fork failure, a wait error or a child ended by a signal.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Accounts, NamesTheEffectiveUserAndTheComputer) {
  struct passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  const std::string expectedUser = me->pw_name;
  // The buffers start as "x" so the comparisons show they were overwritten.
  char user[64] = "x";
  char domain[300] = "x";
  char error[256] = "x";
  ASSERT_EQ(KvoGetOSUser(user, sizeof user, domain, sizeof domain, error, sizeof error), 0) << error;
  EXPECT_EQ(user, expectedUser);
  EXPECT_EQ(domain, shortHostName());
  EXPECT_STREQ(error, "");

  char16_t wideUser[64];
  char16_t wideDomain[300];
  // A null error buffer of size 0 must be accepted.
  ASSERT_EQ(KvoGetOSUserW(wideUser, 64, wideDomain, 300, nullptr, 0), 0);
  EXPECT_EQ(std::u16string(wideUser), std::u16string(expectedUser.begin(), expectedUser.end()));
}

TEST(Accounts, NamesAreCutToEachBuffer) {
  const std::string host = shortHostName();
  if (host.size() < 2) GTEST_SKIP() << "host name too short to cut";
  char user[2] = "x";
  // For a host "box", domain has 3 bytes, so it holds "bo" and its terminator.
  std::vector<char> domain(host.size(), 'x');  // one byte short of the name
  ASSERT_EQ(KvoGetOSUser(user, sizeof user, domain.data(), static_cast<int>(domain.size()), nullptr, 0), 0);
  // A 2-byte buffer keeps one character and the terminator.
  EXPECT_EQ(std::strlen(user), 1u);
  EXPECT_EQ(std::string(domain.data()), host.substr(0, host.size() - 1));
}

TEST(Accounts, WideBuffersTooSmallFailWithAMessage) {
  char16_t user[1];
  char16_t domain[300];
  char error[256] = "";
  EXPECT_EQ(KvoGetOSUserW(user, 1, domain, 300, error, sizeof error), -1);
  // rfind at position 0 tests that the message begins with exactly this prefix.
  EXPECT_EQ(std::string(error).rfind("KvoGetOSUser line 127: Error 34 in LookupAccountSid(): ", 0), 0u) << error;
  char shortError[10];
  EXPECT_EQ(KvoGetOSUserW(nullptr, 0, domain, 300, shortError, sizeof shortError), -1);
  // The message is cut to fit: 10 bytes hold nine characters and the terminator.
  EXPECT_STREQ(shortError, "KvoGetOSU");
}

TEST(Accounts, RootHoldsTheWellKnownGroupsThenItsOwn) {
  // The first four names come in a fixed order, and root's own group must appear after them.
  if (geteuid() != 0) GTEST_SKIP() << "runs as root in CI";
  std::vector<std::string> names = userGroups();
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0], "Everyone");
  EXPECT_EQ(names[1], "Administrators");
  EXPECT_EQ(names[2], "Users");
  EXPECT_EQ(names[3], "Authenticated Users");
  struct group* rootGroup = getgrgid(0);
  ASSERT_NE(rootGroup, nullptr);
  EXPECT_NE(std::find(names.begin() + 4, names.end(), rootGroup->gr_name), names.end());
}

TEST(Accounts, AnUnprivilegedUserIsNoAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  struct group* primary = getgrgid(nobody->pw_gid);
  ASSERT_NE(primary, nullptr);
  const std::string primaryName = primary->gr_name;
  // Each failed check returns its own code, so the parent's EXPECT shows which one failed.
  int result = runAs(nobody->pw_uid, nobody->pw_gid, [&] {
    char user[64];
    char domain[300];
    if (KvoGetOSUser(user, sizeof user, domain, sizeof domain, nullptr, 0) != 0) return 1;
    if (std::strcmp(user, "nobody") != 0) return 2;
    char** list = nullptr;
    int count = 0;
    if (KvoGetUserGroups(&list, &count, nullptr, 0) != 0) return 3;
    std::vector<std::string> names(list, list + count);
    KvoFreeUserGroups(list);
    // Without Administrators the head is three names long, so the primary group is searched from
    // index 3.
    const std::vector<std::string> head = {"Everyone", "Users", "Authenticated Users"};
    if (names.size() < 4 || !std::equal(head.begin(), head.end(), names.begin())) return 4;
    if (std::find(names.begin(), names.end(), "Administrators") != names.end()) return 5;
    if (std::find(names.begin() + 3, names.end(), primaryName) == names.end()) return 6;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST(Accounts, AUserTheDatabaseDoesNotKnowFailsBothRoutines) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unknown user";
  uid_t unknown = 4000123;
  while (getpwuid(unknown) != nullptr) ++unknown;
  // The search for a uid unknown to the password database starts at 4000123; the same number
  // serves as the gid.
  int result = runAs(unknown, unknown, [] {
    char user[64];
    char domain[64];
    char error[256];
    if (KvoGetOSUser(user, sizeof user, domain, sizeof domain, error, sizeof error) != -1) return 1;
    if (std::string(error).rfind("KvoGetOSUser line 127: Error 2 in LookupAccountSid(): ", 0) != 0) return 2;
    if (user[0] != '\0' || domain[0] != '\0') return 3;
    // list and count start with junk so the test proves that a failure resets them to null and 0.
    char** list = reinterpret_cast<char**>(1);
    int count = 5;
    if (KvoGetUserGroups(&list, &count, error, sizeof error) != -1) return 4;
    if (list != nullptr || count != 0 || std::strncmp(error, "KvoGetOSUser line 127", 21) != 0) return 5;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST(Accounts, GroupsNeedAPlaceForTheList) {
  int count = 0;
  char error[128] = "";
  EXPECT_EQ(KvoGetUserGroups(nullptr, &count, error, sizeof error), -1);
  EXPECT_STRNE(error, "");
  // Freeing a null list must be harmless.
  KvoFreeUserGroups(nullptr);
}

TEST(Accounts, ClassifiesTheFourWellKnownIdentifiers) {
  struct Case {
    const char* sid;
    WellKnownSidClass expected;
  };
  // A lowercase "s-" prefix is accepted, but extra digits as in "S-1-1-00" or "S-1-5-32-5440" do
  // not match; empty and null input give WELL_KNOWN_OTHER.
  const Case cases[] = {
      {"S-1-1-0", WELL_KNOWN_EVERYONE},
      {"s-1-1-0", WELL_KNOWN_EVERYONE},
      {"S-1-5-32-544", WELL_KNOWN_ADMINISTRATORS},
      {"S-1-5-32-545", WELL_KNOWN_USERS},
      {"S-1-5-11", WELL_KNOWN_AUTHENTICATED_USERS},
      {"S-1-22-1-0", WELL_KNOWN_OTHER},
      {"S-1-22-2-0", WELL_KNOWN_OTHER},
      {"S-1-1-00", WELL_KNOWN_OTHER},
      {"S-1-5-32-5440", WELL_KNOWN_OTHER},
      {"", WELL_KNOWN_OTHER},
      {nullptr, WELL_KNOWN_OTHER},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyWellKnownSid(c.sid), c.expected) << (c.sid ? c.sid : "(null)");
}

}  // namespace
