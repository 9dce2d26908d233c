// The folder connector driven by the import engine into the registry: a
// first import, an unchanged re-import, monitoring of real file operations,
// and a deleting run over a tree with an unreadable directory.
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "connectorbase/connector_api.h"
#include "folder_engine_fixture.h"

namespace folderenginetest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string UserName(uid_t uid) {
  struct passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  struct group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool Lists(const std::string& joined, const std::string& name) {
  return ("," + joined + ",").find("," + name + ",") != std::string::npos;
}

using FolderEngine = FolderEngineTest;

TEST_F(FolderEngine, FirstImportStoresEveryFileOnceAndAnUnchangedReimportLoadsNothing) {
  write("a.txt", "alpha words\n");
  write("sub/b.txt", "bravo words\n");
  write("sub/deep/c.txt", "charlie words\n");
  write("sub/empty.txt", "");
  chmod(at("sub/deep/c.txt").c_str(), 0640);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(at("sub/b.txt").c_str(), kNobody, kNobody), 0);
  }
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_EQ(difference(), "");
  EXPECT_EQ(countLogged("Item not previously stored in registry"), 4);

  // Owner and access: the owner and the owning group read, others read or
  // are denied by the mode.
  std::map<std::string, Record> stored = registry();
  ASSERT_EQ(stored.size(), 4u);
  const Record& a = stored[at("a.txt")];
  EXPECT_TRUE(Lists(a.users, UserName(geteuid()))) << a.users;
  EXPECT_TRUE(Lists(a.groups, GroupName(getegid()))) << a.groups;
  EXPECT_TRUE(Lists(a.groups, "Everyone")) << a.groups;
  const Record& c = stored[at("sub/deep/c.txt")];
  EXPECT_TRUE(Lists(c.noGroups, "Everyone")) << c.noGroups;
  EXPECT_FALSE(Lists(c.groups, "Everyone")) << c.groups;
  if (root) {
    EXPECT_TRUE(Lists(stored[at("sub/b.txt")].users, UserName(kNobody)));
  }

  clearLog();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  EXPECT_EQ(countLogged("Item has not changed"), 4);
  EXPECT_FALSE(logged("Item has changed"));
  EXPECT_FALSE(logged("Item not previously stored"));
  EXPECT_FALSE(logged("used to extract text"));
  EXPECT_EQ(registry().size(), 4u);

  clearLog();
  ASSERT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
  EXPECT_TRUE(logged("4 items checked"));
  EXPECT_TRUE(logged("0 items deleted"));
  EXPECT_TRUE(logged("0 items updated"));
}

// A name holding a line feed cannot forge a change line; its record keeps
// the name as it is.
TEST_F(FolderEngine, ChangeLinesShowControlCharactersInNamesEscaped) {
  write("x.txt\n[DEL] forged-line.txt", "forged\n");
  write("tab\there.txt", "tab\n");
  load();
  VyrEngine_SetConsoleMode(engine_, 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  fs::remove(at("x.txt\n[DEL] forged-line.txt"));
  ASSERT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[MOD] " + at("x.txt\\n[DEL] forged-line.txt") + "\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[MOD] " + at("tab\\there.txt") + "\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[DEL] " + at("x.txt\\n[DEL] forged-line.txt") + "\n"), std::string::npos) << printed;
  // Every line is one change of its own: three, none forged.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
  EXPECT_EQ(printed.find("\n[DEL] forged"), std::string::npos) << printed;
  EXPECT_EQ(difference(), "");
}

// A file system mounted on the tree while alive; unmounted at the end when
// the test has not done so.
class TreeMount {
public:
  // source names the file system apart from any other tmpfs.
  explicit TreeMount(const std::string& where, const char* source = "test-share") : where_(where) {
    mounted_ = mount(source, where.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
    error_ = errno;
  }
  ~TreeMount() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string error() const { return strerror(error_); }
  bool unmount() {
    mounted_ = umount2(where_.c_str(), MNT_DETACH) != 0;
    return !mounted_;
  }

private:
  std::string where_;
  bool mounted_ = false;
  int error_ = 0;
};

// The records of a share stay when a deleting run finds its mount point
// empty: the share is away, not its files.
TEST_F(FolderEngine, ADeletingRunOverAnUnmountedShareDeletesNothing) {
  ASSERT_EQ(geteuid(), 0u) << "mounting the share's file system needs root";
  TreeMount share(tree_);
  ASSERT_TRUE(share.mounted()) << share.error();
  write("a.txt", "alpha\n");
  write("sub/b.txt", "bravo\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  ASSERT_EQ(difference(), "");
  unload();
  ASSERT_TRUE(share.unmount());

  const std::string printed = deletingRun("a.txt");
  EXPECT_EQ(printed.find("[DEL]"), std::string::npos) << printed;
  EXPECT_TRUE(logged("0 items deleted"));
  EXPECT_TRUE(logged("could not be checked"));
  EXPECT_EQ(registry().size(), 2u);
}

// The connector's own messages while alive (the engine logs only its codes);
// made before the engine loads the connector.
class ConnectorMessages {
public:
  ConnectorMessages() { VyrSetLogCallback(Collect, 2, this); }
  ~ConnectorMessages() { VyrSetLogCallback(nullptr, 0, nullptr); }
  bool logged(const std::string& fragment) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(texts_.begin(), texts_.end(),
                       [&](const std::string& text) { return text.find(fragment) != std::string::npos; });
  }

private:
  static void Collect(void* user, int, int, const char* text) {
    auto* self = static_cast<ConnectorMessages*>(user);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->texts_.push_back(text != nullptr ? text : "");
  }
  std::mutex lock_;
  std::vector<std::string> texts_;
};

// A share unmounted from a mount point that holds files of its own: the
// share's files are missing from another file system, not deleted, and their
// records stay. While mounted, a file deleted on it goes as any other.
TEST_F(FolderEngine, AShareUnmountedOverFilesOfItsOwnKeepsItsRecords) {
  ASSERT_EQ(geteuid(), 0u) << "mounting the share's file system needs root";
  write("under.txt", "hidden by the share\n");
  write("sub/under.txt", "hidden too\n");
  TreeMount share(tree_);
  ASSERT_TRUE(share.mounted()) << share.error();
  write("a.txt", "alpha\n");
  write("sub/b.txt", "bravo\n");
  write("gone.txt", "gone\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  ASSERT_EQ(difference(), "");
  fs::remove(at("gone.txt"));
  VyrEngine_SetConsoleMode(engine_, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "[DEL] " + at("gone.txt") + "\n");
  EXPECT_TRUE(logged("1 items deleted"));
  unload();
  ASSERT_TRUE(share.unmount());

  ConnectorMessages messages;
  printed = deletingRun("a.txt");
  EXPECT_EQ(printed.find("[DEL]"), std::string::npos) << printed;
  EXPECT_TRUE(logged("0 items deleted"));
  EXPECT_EQ(countLogged("could not be checked"), 2);
  EXPECT_TRUE(logged("could not be loaded; its stored record is kept"));
  EXPECT_TRUE(
      messages.logged("File \"" + at("sub/b.txt") + "\" is missing, but \"" + at("sub") + "\" is now on file system"));
  EXPECT_TRUE(messages.logged("File \"" + at("a.txt") + "\" is missing, but \"" + tree_ + "\" is now on file system"));
  EXPECT_TRUE(messages.logged("not on \"tmpfs test-share\" where it was imported from; is its file system mounted?"));
  std::map<std::string, Record> stored = registry();
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.count(at("a.txt")), 1u);
  EXPECT_EQ(stored.count(at("sub/b.txt")), 1u);
}

// The same for a share mounted below the start directory, while a file of
// the tree's own file system that was deleted goes.
TEST_F(FolderEngine, ANestedShareUnmountedOverFilesOfItsOwnKeepsItsRecords) {
  ASSERT_EQ(geteuid(), 0u) << "mounting the share's file system needs root";
  write("top.txt", "top\n");
  write("keep.txt", "keep\n");
  write("sub/left.txt", "hidden by the share\n");
  TreeMount share(at("sub"));
  ASSERT_TRUE(share.mounted()) << share.error();
  write("sub/a.txt", "alpha\n");
  write("sub/deeper/b.txt", "bravo\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  ASSERT_EQ(difference(), "");
  unload();
  ASSERT_TRUE(share.unmount());
  fs::remove(at("top.txt"));

  EXPECT_EQ(deletingRun(), "[DEL] " + at("top.txt") + "\n");
  EXPECT_TRUE(logged("1 items deleted"));
  EXPECT_EQ(countLogged("could not be checked"), 2);
  std::map<std::string, Record> stored = registry();
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored.count(at("sub/a.txt")), 1u);
  EXPECT_EQ(stored.count(at("sub/deeper/b.txt")), 1u);
}

// Active monitoring on its own thread until the break flag ends it.
class Monitoring {
public:
  explicit Monitoring(VyrEngine* engine) : engine_(engine) {
    thread_ = std::thread([this] {
      result_ = VyrEngine_ProcessNotifications(engine_);
      done_ = true;
    });
  }
  ~Monitoring() { stop(); }
  int stop() {
    while (thread_.joinable() && !done_ && VyrEngine_SetBreakFlag(engine_) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (thread_.joinable()) thread_.join();
    return result_;
  }

private:
  VyrEngine* engine_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> result_{-1};
};

TEST_F(FolderEngine, MonitoringKeepsTheRegistryEqualToTheTree) {
  write("a.txt", "alpha\n");
  write("sub/b.txt", "bravo\n");
  write("sub/deep/c.txt", "charlie\n");
  write("keep.txt", "kept\n");
  const std::string outside = dir_->path() + "/outside";
  fs::create_directories(outside);
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  ASSERT_EQ(difference(), "");

  Monitoring monitoring(engine_);
  // The monitor watches from its connection on: a probe written again until
  // it is stored tells that it does.
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool seen = false;
    for (int round = 0; !seen && std::chrono::steady_clock::now() < end; ++round) {
      write("probe.txt", "probe " + std::to_string(round) + "\n");
      for (int i = 0; i < 10 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = registry().count(at("probe.txt")) != 0;
      }
    }
    ASSERT_TRUE(seen) << "the monitor stored no change";
    fs::remove(at("probe.txt"));
    ASSERT_EQ(waitForTree(), "") << "probe";
  }

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"create", [&] { write("new.txt", "new file\n"); }},
      {"modify", [&] { write("a.txt", "alpha, changed\n"); }},
      {"delete", [&] { fs::remove(at("sub/b.txt")); }},
      {"rename within", [&] { fs::rename(at("a.txt"), at("sub/a-moved.txt")); }},
      {"rename into",
       [&] {
         std::ofstream(outside + "/in.txt") << "came in\n";
         fs::rename(outside + "/in.txt", at("in.txt"));
       }},
      {"rename out of", [&] { fs::rename(at("sub/deep/c.txt"), outside + "/c.txt"); }},
      {"atomic save",
       [&] {
         write("new.txt.tmp", "new file, saved again\n");
         fs::rename(at("new.txt.tmp"), at("new.txt"));
       }},
      {"directory made with files",
       [&] {
         write("fresh/one.txt", "one\n");
         write("fresh/two/three.txt", "three\n");
       }},
      {"directory moved in with files",
       [&] {
         fs::create_directories(outside + "/made/inner");
         std::ofstream(outside + "/made/x.txt") << "x\n";
         std::ofstream(outside + "/made/inner/y.txt") << "y\n";
         fs::rename(outside + "/made", at("sub/made"));
       }},
      {"directory renamed with children", [&] { fs::rename(at("sub"), at("renamed")); }},
      {"directory moved out", [&] { fs::rename(at("fresh"), outside + "/fresh"); }},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(waitForTree(), "") << step.name;
  }

  // An atomic save whose temporary file was stored before it replaced the
  // target: the record of the target is taken over by the new content.
  write("keep.saving.txt", "kept, saved again\n");
  ASSERT_EQ(waitForTree(), "") << "temporary file stored";
  ASSERT_EQ(registry().count(at("keep.saving.txt")), 1u);
  fs::rename(at("keep.saving.txt"), at("keep.txt"));
  EXPECT_EQ(waitForTree(), "") << "atomic save over a stored temporary";
  EXPECT_EQ(registry()[at("keep.txt")].text, "kept, saved again\n");
  EXPECT_TRUE(logged("storing it under its new id"));

  EXPECT_EQ(monitoring.stop(), 0);
  EXPECT_TRUE(logged("Active monitoring stopped"));
}

// Runs as nobody while alive (the tree's directory of root stays closed to
// it); root comes back at the end.
class AsNobody {
public:
  AsNobody() { active_ = setegid(kNobody) == 0 && seteuid(kNobody) == 0; }
  ~AsNobody() {
    if (seteuid(0) != 0 || setegid(0) != 0) abort();
  }
  bool active() const { return active_; }

private:
  bool active_ = false;
};

TEST_F(FolderEngine, DeletingRunsKeepRecordsOfFilesInAnUnreadableDirectory) {
  write("keep.txt", "kept\n");
  write("gone.txt", "gone\n");
  write("changed.txt", "before\n");
  write("locked/in.txt", "locked in\n");
  write("locked/deeper/in2.txt", "deeper\n");
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  ASSERT_EQ(difference(), "");
  unload();

  fs::remove(at("gone.txt"));
  write("changed.txt", "after\n");
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("changed.txt").c_str(), later, 0), 0);
  const bool root = geteuid() == 0;
  if (root) {
    // nobody works in the data area; the locked directory stays root's.
    for (const auto& entry : fs::recursive_directory_iterator(dir_->path())) {
      if (entry.path().string().rfind(at("locked"), 0) != 0) lchown(entry.path().c_str(), kNobody, kNobody);
    }
    ASSERT_EQ(chown(dir_->path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(at("locked").c_str(), 0700), 0);
  } else {
    ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);
  }
  {
    std::unique_ptr<AsNobody> nobody;
    if (root) {
      nobody = std::make_unique<AsNobody>();
      ASSERT_TRUE(nobody->active());
    }
    load();
    clearLog();
    EXPECT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
    EXPECT_TRUE(logged("1 items deleted"));
    EXPECT_TRUE(logged("1 items updated"));
    // One item by its id: unreadable is not gone.
    EXPECT_NE(VyrEngine_ProcessSingleItem(engine_, at("locked/in.txt").c_str()), 0);
    EXPECT_TRUE(logged("could not be loaded; its stored record is kept"));
    EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, at("gone.txt").c_str()), 1013);
    unload();
  }
  if (!root) chmod(at("locked").c_str(), 0755);

  std::map<std::string, Record> stored = registry();
  EXPECT_EQ(stored.count(at("gone.txt")), 0u);
  EXPECT_EQ(stored.count(at("keep.txt")), 1u);
  EXPECT_EQ(stored[at("changed.txt")].text, "after\n");
  EXPECT_EQ(stored.count(at("locked/in.txt")), 1u);
  EXPECT_EQ(stored.count(at("locked/deeper/in2.txt")), 1u);
  EXPECT_EQ(difference(), "");
}

}  // namespace
}  // namespace folderenginetest
