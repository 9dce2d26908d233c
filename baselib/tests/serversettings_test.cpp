/*
 * Tests KvoReadRCS, which looks a name up in a settings file and returns a string the caller frees
 * with KvoMemFree. The fixture builds a temporary home, writes a registry file whose Pellam key
 * gives NORB_HOME, and points ORVOQEL_REGISTRY at it, so lookups read home/conf/norb.conf. Tests
 * then rewrite that file or the registry before each lookup. Every lookup runs on a new thread,
 * because a thread keeps the list it parsed first.
 */
#include "baselib/serversettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baselib/memory.h"
#include "test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// The cache belongs to the calling thread, so every check runs on a fresh one.
void onNewThread(const std::function<void()>& body) {
  std::thread(body).join();
}

// Copies the value into a std::string and frees the returned buffer, so tests can compare with
// std::nullopt for "not found" and leak nothing.
std::optional<std::string> read(const char* name) {
  char* value = KvoReadRCS(name);
  if (value == nullptr) return std::nullopt;
  std::string copy = value;
  KvoMemFree(value);
  return copy;
}

// When this file exists it serves as the fallback settings file, so tests that expect "no file at
// all" skip.
bool fallbackFileExists() {
  struct stat st;
  return stat("/etc/Orvorcs", &st) == 0;
}

class ServerSettings : public ::testing::Test {
protected:
  // Members are built in declaration order, and each one below uses those above it: home needs
  // dir, conf needs home, registry needs home, and env needs registry's path.
  TempDir dir;
  std::string home = dir.path() + "/norb";
  std::string conf = home + "/conf/norb.conf";
  std::string registry = dir.write("registry.conf", homeEntry("Pellam", home));
  ScopedEnv env{"ORVOQEL_REGISTRY", registry};

  static std::string homeEntry(const std::string& vendor, const std::string& path) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + vendor + "\\Orvosystem]\nNORB_HOME=" + path + "\n";
  }
  void writeConf(const std::string& text) { dir.write("norb/conf/norb.conf", text); }
};

TEST_F(ServerSettings, FirstMatchingLineGivesTheValue) {
  // The expected values pin the parsing rules. Names match without regard to case, and the key is
  // not trimmed, so "Spaced " never matches Spaced. A '#' ends the value even with no space before
  // it, and "value  # a note" gives "value". Leading blanks stay, and trailing blanks and CR go.
  // The first match wins across sections. The long Pad line holds 510 characters before "Tail=t",
  // which the expected values show is read as a separate line.
  writeConf(
      "[server]\n"
      "NORB_LOG=/var/log/norb\n"
      "Spaced =no\n"
      "Note=value  # a note\n"
      "Hash=value#x\n"
      "EmptyVal=\n"
      "JustHash=#x\n"
      "BlankFirst= #x\n"
      "Lead= padded   \r\n"
      "Dup=first\n"
      "[other]\n"
      "Dup=second\n"
      "NoEquals\n"
      "Pad=" +
      std::string(506, 'p') + "Tail=t\n");
  struct Case {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"norb_log", "/var/log/norb"},
      {"Spaced", std::nullopt},
      {"Note", "value"},
      {"Hash", "value"},
      {"EmptyVal", ""},
      {"JustHash", ""},
      {"BlankFirst", " "},
      {"Lead", " padded"},
      {"Dup", "first"},
      {"NoEquals", std::nullopt},
      {"server", std::nullopt},
      {"Missing", std::nullopt},
      {"Pad", std::string(506, 'p')},
      {"Tail", "t"},
  };
  onNewThread([&] {
    for (const Case& c : cases) EXPECT_EQ(read(c.name), c.value) << c.name;
    // A null name returns null rather than matching anything.
    EXPECT_EQ(KvoReadRCS(nullptr), nullptr);
  });
}

TEST_F(ServerSettings, EnvironmentComesFirstButOnlyWithAFile) {
  writeConf("NORB_LOG=/from/file\n");
  ScopedEnv log("NORB_LOG", "/from/env");
  ScopedEnv only("KVO_TEST_ONLY_IN_ENV", "env-only");
  onNewThread([] {
    EXPECT_EQ(read("NORB_LOG"), "/from/env");
    EXPECT_EQ(read("KVO_TEST_ONLY_IN_ENV"), "env-only");
  });
  // With the fallback file present, removing conf would still leave a file, so the "no file" half
  // cannot be checked.
  if (fallbackFileExists()) GTEST_SKIP() << "/etc/Orvorcs exists";
  ASSERT_EQ(std::remove(conf.c_str()), 0);
  // Once no settings file exists, the environment is ignored too, so NORB_LOG is absent even
  // though it is still set.
  onNewThread([] { EXPECT_EQ(read("NORB_LOG"), std::nullopt); });
}

TEST_F(ServerSettings, HomeComesFromTheFirstVendorKeyFound) {
  dir.write("velmora/conf/norb.conf", "Who=velmora\n");
  dir.write("brevoll/conf/norb.conf", "Who=brevoll\n");
  // Velmora is written first, yet Brevoll's home is used, so vendor keys are tried in a fixed
  // order and not in file order.
  dir.write("registry.conf",
            homeEntry("Velmora", dir.path() + "/velmora") + homeEntry("Brevoll", dir.path() + "/brevoll"));
  onNewThread([] { EXPECT_EQ(read("Who"), "brevoll"); });
  dir.write("registry.conf", homeEntry("Velmora", dir.path() + "/velmora"));
  onNewThread([] { EXPECT_EQ(read("Who"), "velmora"); });

  if (fallbackFileExists()) GTEST_SKIP() << "/etc/Orvorcs exists";
  // A home without its file falls back to the fixed file, not to the next key.
  dir.write("registry.conf", homeEntry("Pellam", home) + homeEntry("Velmora", dir.path() + "/velmora"));
  onNewThread([] { EXPECT_EQ(read("Who"), std::nullopt); });
  // A home too long to join with the file's name is not used.
  std::string longHome = "/" + std::string(505, 'h');
  dir.write("registry.conf", homeEntry("Pellam", longHome));
  onNewThread([] { EXPECT_EQ(read("Who"), std::nullopt); });
}

TEST_F(ServerSettings, EachThreadKeepsTheListItReadFirst) {
  writeConf("A=1\n");
  onNewThread([&] {
    EXPECT_EQ(read("A"), "1");
    writeConf("A=2\n");
    // Still "1" after the rewrite, because this thread keeps its first parsed list.
    EXPECT_EQ(read("A"), "1");
  });
  onNewThread([] { EXPECT_EQ(read("A"), "2"); });

  // An empty file is not kept: the next call of the same thread reads again.
  writeConf("");
  onNewThread([&] {
    // An empty file gives nothing and is not cached, so the rewrite to A=3 is seen by the same
    // thread.
    EXPECT_EQ(read("A"), std::nullopt);
    writeConf("A=3\n");
    EXPECT_EQ(read("A"), "3");
  });
}

TEST_F(ServerSettings, ThreadsStartingTogetherEachGetTheirList) {
  writeConf("Shared=yes\n");
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (read("Shared") == "yes" && read("shared") == "yes") good.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
}

}  // namespace
