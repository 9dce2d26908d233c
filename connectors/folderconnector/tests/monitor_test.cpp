// Change monitoring with real file operations: after each, the changes the
// connector reports are those that bring a copy of the tree up to date.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "folder_fixture.h"

namespace foldertest {
namespace {

using Changes = std::vector<Seen>;

TEST_F(MonitorTest, CreateModifyAndDeleteAreReportedOnceEach) {
  connect();
  write("a.txt", "one");
  write("a.txt", "two");
  write("a.txt", "three");
  settle();
  std::vector<VyrImportItem*> got = items(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((Seen{"UPDATED", "a.txt", "", false}), seen(got[0]));
  EXPECT_EQ(3u, got[0]->timestamp.kind);
  EXPECT_NE(0u, got[0]->flags & VYR_ITEM_HAS_TIMESTAMP);
  VyrImportItem_Delete(got[0]);

  ASSERT_EQ(0, unlink(at("a.txt").c_str()));
  got = items(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((Seen{"DELETED", "a.txt", "", false}), seen(got[0]));
  EXPECT_EQ(0u, got[0]->timestamp.kind);
  EXPECT_EQ(nullptr, got[0]->properties);
  VyrImportItem_Delete(got[0]);
  EXPECT_EQ(Changes{}, changes(1, 1));
}

TEST_F(MonitorTest, WaitingChangesKeepTheLatestState) {
  write("old.txt", "x");
  connect();
  write("old.txt", "changed");
  ASSERT_EQ(0, unlink(at("old.txt").c_str()));  // modified then removed: a removal
  write("brief.txt", "x");
  ASSERT_EQ(0, unlink(at("brief.txt").c_str()));  // never there for the registry
  settle();
  EXPECT_EQ((Changes{{"DELETED", "old.txt", "", false}}), changes(2, 1));
}

TEST_F(MonitorTest, RenamesWithinIntoAndOutOfTheTree) {
  write("a.txt", "a");
  write("b.txt", "b");
  std::string outside = dir_->path() + "/outside";
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  std::ofstream(outside + "/in.txt") << "in";
  connect();
  ASSERT_EQ(0, rename(at("a.txt").c_str(), at("c.txt").c_str()));
  EXPECT_EQ((Changes{{"RENAMED", "c.txt", "a.txt", false}}), changes(1));
  ASSERT_EQ(0, rename((outside + "/in.txt").c_str(), at("in.txt").c_str()));
  EXPECT_EQ((Changes{{"UPDATED", "in.txt", "", false}}), changes(1));
  ASSERT_EQ(0, rename(at("b.txt").c_str(), (outside + "/b.txt").c_str()));
  EXPECT_EQ((Changes{{"DELETED", "b.txt", "", false}}), changes(1));
}

TEST_F(MonitorTest, AnAtomicSaveThroughATemporaryNameIsAnUpdate) {
  property("Excludes", "*.tmp;*.settle");
  write("doc.txt", "first");
  connect();
  write("doc.txt.tmp", "second");
  ASSERT_EQ(0, rename(at("doc.txt.tmp").c_str(), at("doc.txt").c_str()));
  EXPECT_EQ((Changes{{"UPDATED", "doc.txt", "", false}}), changes(2, 1));
  // A temporary name the patterns take, renamed before anyone saw it.
  write(".doc.txt.swp", "third");
  ASSERT_EQ(0, rename(at(".doc.txt.swp").c_str(), at("doc.txt").c_str()));
  settle();
  EXPECT_EQ((Changes{{"UPDATED", "doc.txt", "", false}}), changes(2, 1));
}

TEST_F(MonitorTest, DirectoriesCreatedWithFilesAlreadyInThemLoseNone) {
  connect();
  std::string outside = dir_->path() + "/made";
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  ASSERT_EQ(0, mkdir((outside + "/inner").c_str(), 0755));
  std::ofstream(outside + "/one.txt") << "1";
  std::ofstream(outside + "/inner/two.txt") << "2";
  ASSERT_EQ(0, rename(outside.c_str(), at("made").c_str()));
  Changes got = changes(2);
  std::sort(got.begin(), got.end(), [](const Seen& a, const Seen& b) { return a.id < b.id; });
  EXPECT_EQ((Changes{{"UPDATED", "made/inner/two.txt", "", false}, {"UPDATED", "made/one.txt", "", false}}), got);

  // Made in place, with files written at once: the new directory is watched
  // and listed, so what came before its watch is there too.
  ASSERT_EQ(0, mkdir(at("fresh").c_str(), 0755));
  for (int i = 0; i < 20; ++i) write("fresh/f" + std::to_string(i), "x");
  settle();
  got = changes(21, 2);
  EXPECT_EQ(20u, got.size());
  for (const Seen& change : got) EXPECT_EQ("UPDATED", change.kind) << change;
}

TEST_F(MonitorTest, ADirectoryRenamedWithChildrenStaysWatchedUnderItsNewName) {
  write("d/x.txt", "x");
  write("d/sub/y.txt", "y");
  connect();
  ASSERT_EQ(0, rename(at("d").c_str(), at("e").c_str()));
  EXPECT_EQ((Changes{{"RENAMED", "e", "d", true}}), changes(1));
  write("e/sub/y.txt", "changed");
  EXPECT_EQ((Changes{{"UPDATED", "e/sub/y.txt", "", false}}), changes(1));
  ASSERT_EQ(0, unlink(at("e/sub/y.txt").c_str()));
  ASSERT_EQ(0, rmdir(at("e/sub").c_str()));
  EXPECT_EQ((Changes{{"DELETED", "e/sub/y.txt", "", false}, {"DELETED", "e/sub", "", true}}), changes(2));
  std::string outside = dir_->path() + "/gone";
  ASSERT_EQ(0, rename(at("e").c_str(), outside.c_str()));
  EXPECT_EQ((Changes{{"DELETED", "e", "", true}}), changes(1));
  // Out of the tree, it is no longer watched.
  std::ofstream(outside + "/x.txt") << "later";
  EXPECT_EQ(Changes{}, changes(1, 1));
}

TEST_F(MonitorTest, LinksAndSpecialFilesAndExcludedNamesYieldNothing) {
  property("Excludes", "*.log;*.settle");
  write("target.txt", "t");
  connect();
  ASSERT_EQ(0, symlink(at("target.txt").c_str(), at("link.txt").c_str()));
  ASSERT_EQ(0, mkfifo(at("pipe").c_str(), 0644));
  write("noise.log", "n");
  settle();
  EXPECT_EQ(Changes{}, changes(1, 1));
  EXPECT_TRUE(logged("Not a regular file: " + at("link.txt")));
  EXPECT_TRUE(logged("Not a regular file: " + at("pipe")));
}

TEST_F(MonitorTest, LostNotificationsAreLoggedAndTheTreeIsScannedAgain) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 0;
  limitFile >> limit;
  ASSERT_GT(limit, 0u) << "the notification queue's size is unknown";
  constexpr int kGone = 10;
  for (int i = 0; i < kGone; ++i) {
    write("kept/k" + std::to_string(i), "k");
    write("gone/g" + std::to_string(i), "g");
    write("moved/o" + std::to_string(i), "o");
  }
  connect();
  const size_t files = limit / 2 + 100;  // each new file is a create and a write at least
  {
    std::unique_lock<std::mutex> stopped = holdMonitorThread();
    for (size_t i = 0; i < files; ++i) write("burst/f" + std::to_string(i), "x");
    // After the overflow: these notifications are lost.
    for (int i = 0; i < kGone; ++i) {
      ASSERT_EQ(0, unlink(at("gone/g" + std::to_string(i)).c_str()));
      ASSERT_EQ(0, rename(at("moved/o" + std::to_string(i)).c_str(), at("moved/n" + std::to_string(i)).c_str()));
    }
  }
  // What the changes leave for each name: a file may come twice (seen, then
  // scanned again); every one must come, and every name gone must go.
  std::map<std::string, std::string> last;
  auto missing = [&] {
    size_t count = 0;
    for (size_t i = 0; i < files; ++i) count += last.count("burst/f" + std::to_string(i)) == 0 ? 1 : 0;
    for (int i = 0; i < kGone; ++i) {
      count += last["gone/g" + std::to_string(i)] != "DELETED" ? 1 : 0;
      count += last["moved/o" + std::to_string(i)] != "DELETED" ? 1 : 0;
      count += last["moved/n" + std::to_string(i)] != "UPDATED" ? 1 : 0;
    }
    return count;
  };
  // The queue holds files twice over: taken in batches until all have come.
  for (int round = 0; round < 10 && missing() > 0; ++round) {
    for (const Seen& change : changes(files, 2)) last[change.id] = change.kind;
  }
  EXPECT_TRUE(logged("Change notifications were lost for data source \"tests\""));
  EXPECT_EQ(0u, missing());
  for (size_t i = 0; i < files; ++i) EXPECT_EQ("UPDATED", last["burst/f" + std::to_string(i)]) << i;
  for (int i = 0; i < kGone; ++i) {
    EXPECT_EQ("DELETED", last["gone/g" + std::to_string(i)]) << i;
    EXPECT_EQ("DELETED", last["moved/o" + std::to_string(i)]) << i;
    EXPECT_EQ("UPDATED", last["moved/n" + std::to_string(i)]) << i;
    EXPECT_NE("DELETED", last["kept/k" + std::to_string(i)]) << i;
  }
}

TEST_F(MonitorTest, TheBreakEventEndsTheWaitPromptly) {
  connect();
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    VyrSendBreak();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, VyrFirstItem(kConnector, connection_));
  auto waited = std::chrono::steady_clock::now() - started;
  sender.join();
  // Without the break the wait would go on; the bound leaves a busy machine its pace.
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_TRUE(logged("Break event detected. Halting active monitoring."));
}

TEST_F(MonitorTest, AMonitorThatEndsHandsItsErrorToTheCaller) {
  write("a.txt", "a");
  connect();
  write("a.txt", "changed");
  settle();
  ASSERT_EQ(0, rename(tree_.c_str(), (tree_ + ".moved").c_str()));
  // The change queued before the end is still delivered, then the error.
  std::vector<VyrImportItem*> got = items(3, 5);
  for (VyrImportItem* item : got) VyrImportItem_Delete(item);
  EXPECT_LE(got.size(), 1u);
  EXPECT_TRUE(logged("The start path \"" + tree_ + "\" was removed, moved or unmounted"));
  EXPECT_FALSE(logged("Break event detected"));
}

}  // namespace
}  // namespace foldertest
