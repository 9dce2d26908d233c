/*
 * Starts a fresh connector framework for each test from a config file written into a temporary
 * directory, loads the folder connector over a "tree" subdirectory, and collects every log line
 * into the fixture. The helpers write files below the tree, run scans, and turn items into Seen
 * values with ids relative to the tree. MonitorTest adds a break event registered before any
 * connection and a bounded wait for changes. In that wait a watchdog thread sends a break when the
 * deadline passes, and the event is reset afterwards so the next wait starts clear. The log
 * callback also acts as a gate: while a test holds g_gate, a non-main thread that logs a "Checking
 * file" line blocks until the gate is released.
 */
#include "folder_fixture.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "program_run.h"

namespace foldertest {
// Prints oldId and the container mark only when they are set, so a failing comparison reads like
// "RENAMED c.txt (from a.txt) [container]".
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  out << seen.kind << " " << seen.id;
  if (!seen.oldId.empty()) out << " (from " << seen.oldId << ")";
  if (seen.container) out << " [container]";
  return out;
}

namespace {

// Handed to the framework as the callback's user pointer; it points at the current fixture's lock
// and vector, and mainThread tells the test thread apart from the connector's own threads.
struct LogSink {
  std::mutex* lock;
  std::vector<LogLine>* lines;
  std::thread::id mainThread;
};
// Refilled by every SetUp, so it always points at the running fixture; g_gate is shared by Collect
// and holdMonitorThread.
LogSink g_sink;
std::mutex g_gate;

// 13 is the length of "Checking file". Locking and at once releasing g_gate lets a thread pass
// when no test holds the gate and parks it when one does. The test thread is left out because
// relocking a std::mutex it already holds would deadlock it.
void Collect(void* user, int level, int code, const char* text) {
  auto* sink = static_cast<LogSink*>(user);
  // The monitor thread names every file it looks at; a test can stop it there.
  if (std::this_thread::get_id() != sink->mainThread && strncmp(text, "Checking file", 13) == 0) {
    std::lock_guard<std::mutex> gate(g_gate);
  }
  // The monitor thread and the test thread both log, and logged() reads the same vector, so
  // appends happen under logLock_.
  std::lock_guard<std::mutex> hold(*sink->lock);
  sink->lines->push_back({level, code, text});
}

}  // namespace

// The lock is returned already held; the monitor thread stays parked until the caller's lock goes
// out of scope.
std::unique_lock<std::mutex> FolderTest::holdMonitorThread() {
  return std::unique_lock<std::mutex>(g_gate);
}

void FolderTest::SetUp() {
  // The tree is a subdirectory, so tests can keep files next to it (outside, elsewhere) and rename
  // it away within the temporary directory.
  dir_ = std::make_unique<testsupport::TempDir>();
  tree_ = dir_->path() + "/tree";
  ASSERT_EQ(0, mkdir(tree_.c_str(), 0755));
  // The section name [folder] matches kConnector; the library path comes from the
  // FOLDERCONNECTOR_LIBRARY macro through string-literal concatenation.
  std::string conf =
      "ConnectorConfigDir=./vyr.connectors.d\nDataSourceConfigDir=./vyr.importds.d\n[folder]\n"
      "Type=ImportConnector\nConnectorLib=" FOLDERCONNECTOR_LIBRARY "\nEnable=Yes\n";
  std::ofstream(dir_->path() + "/vyr.conf") << conf;
  ASSERT_EQ(0, VyrInitialize((dir_->path() + "/vyr.conf").c_str()));
  g_sink = {&logLock_, &log_, std::this_thread::get_id()};
  VyrSetLogCallback(Collect, 5, &g_sink);
  ASSERT_EQ(0, VyrLoadConnector(kConnector, 1)) << lastError();
  property("DataSource", "tests");
  property("StartPath", tree_);
}

void FolderTest::TearDown() {
  VyrUninitializeConnector(kConnector);
  VyrUninitialize();
  VyrSetLogCallback(nullptr, 0, nullptr);
  dir_.reset();
}

// The slash search starts past tree_ + "/", so only directories below the tree are made, outermost
// first: "dir/sub/keep.txt" makes tree/dir and then tree/dir/sub. mkdir failures are ignored,
// which lets existing directories pass.
std::string FolderTest::write(const std::string& relative, const std::string& content) {
  std::string file = at(relative);
  for (size_t slash = file.find('/', tree_.size() + 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    mkdir(file.substr(0, slash).c_str(), 0755);
  }
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

void FolderTest::property(const std::string& name, const std::string& value) {
  ASSERT_EQ(0, VyrSetConnectorProperty(kConnector, name.c_str(), value.c_str()));
}

// A null id gives "". Only ids that start with tree_ followed by a slash are shortened, so
// tree/a.txt becomes a.txt, while the tree itself or "treex/a.txt" come back unchanged.
std::string FolderTest::relative(const char* id) const {
  std::string text = id != nullptr ? id : "";
  return text.compare(0, tree_.size() + 1, tree_ + "/") == 0 ? text.substr(tree_.size() + 1) : text;
}

Seen FolderTest::seen(const VyrImportItem* item) const {
  static const char* kinds[] = {"UPDATED", "DELETED", "RENAMED"};
  // changeKind indexes kinds directly: 0 is UPDATED, 1 DELETED, 2 RENAMED. A missing oldId becomes
  // "".
  return {kinds[item->changeKind], relative(item->id), item->oldId ? relative(item->oldId) : "", item->container != 0};
}

std::vector<std::string> FolderTest::scan() {
  std::vector<std::string> ids;
  // Connects with 0, not the 1 that MonitorTest::connect uses. Each item is deleted as soon as its
  // id is copied. EXPECT rather than ASSERT lets the function still return a value.
  ConnectionHandle connection = VyrConnect(kConnector, 0);
  EXPECT_NE(nullptr, connection) << lastError();
  if (connection == nullptr) return ids;
  for (VyrImportItem* item = VyrFirstItem(kConnector, connection); item != nullptr;
       item = VyrNextItem(kConnector, connection)) {
    ids.push_back(relative(item->id));
    VyrImportItem_Delete(item);
  }
  VyrDisconnect(kConnector, connection);
  return ids;
}

// Searches every line captured since SetUp for the fragment as a substring.
bool FolderTest::logged(const std::string& fragment) {
  std::lock_guard<std::mutex> hold(logLock_);
  for (const LogLine& line : log_) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string FolderTest::lastError() const {
  // The buffer starts empty, so "" comes back when the framework writes nothing.
  char text[2048] = "";
  VyrGetLastError(text, sizeof text);
  return text;
}

// kind 1 gives a timestamp in seconds and kind 3 a fixed text timestamp; any other kind leaves the
// timestamp as VyrImportItem_New made it. The caller deletes the item.
VyrImportItem* FolderTest::stored(const std::string& id, int kind, uint64_t seconds) {
  VyrImportItem* item = VyrImportItem_New(id.c_str(), nullptr);
  if (kind == 1) VyrTimestamp_SetSeconds(&item->timestamp, seconds);
  if (kind == 3) VyrTimestamp_SetText(&item->timestamp, 3, "2020-01-01T00:00:00Z");
  return item;
}

void MonitorTest::SetUp() {
  FolderTest::SetUp();
  // The break event is registered before any connection, so every wait in a test can be cut short
  // by VyrSendBreak.
  break_ = KvoCreateEvent();
  VyrSetBreakHandle(break_);
  property("Excludes", "*.settle");
}

void MonitorTest::settle() {
  // The counter gives every marker a new name ("1.settle", "2.settle"), so a log line from an
  // earlier settle cannot satisfy this wait.
  const std::string marker = std::to_string(++settles_) + ".settle";
  write(marker, "");
  ASSERT_TRUE(testsupport::WaitFor([&] { return logged("Checking file " + marker); }))
      << "the monitor did not reach " << marker;
}

void MonitorTest::TearDown() {
  // The connection is closed before the break handle is cleared and its event closed; the base
  // TearDown then uninitializes the framework.
  if (connection_ != nullptr) VyrDisconnect(kConnector, connection_);
  connection_ = nullptr;
  VyrSetBreakHandle(nullptr);
  KvoCloseEvent(break_);
  FolderTest::TearDown();
}

void MonitorTest::connect() {
  connection_ = VyrConnect(kConnector, 1);
  ASSERT_NE(nullptr, connection_) << lastError();
}

// The main loop takes items while the watchdog waits on its own condition variable. finished is
// set under the lock before notify_all, so a watchdog that has not yet started waiting still sees
// it and never breaks a wait that has already ended. If the deadline passes first, VyrSendBreak
// makes the pending call return null, which ends the loop early.
std::vector<VyrImportItem*> MonitorTest::items(size_t count, int seconds) {
  std::vector<VyrImportItem*> got;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!done.wait_for(hold, std::chrono::seconds(seconds), [&] { return finished; })) VyrSendBreak();
  });
  while (got.size() < count) {
    // The first call of a wait uses VyrFirstItem and every later call VyrNextItem.
    VyrImportItem* item = got.empty() ? VyrFirstItem(kConnector, connection_) : VyrNextItem(kConnector, connection_);
    if (item == nullptr) break;
    got.push_back(item);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
  }
  done.notify_all();
  watchdog.join();
  // Also clears a break the watchdog sent just as the last item arrived, which would otherwise end
  // the next wait at once.
  KvoResetEvent(break_);
  return got;
}

std::vector<Seen> MonitorTest::changes(size_t count, int seconds) {
  std::vector<Seen> result;
  // Each item is converted to a Seen and deleted, so callers get plain values only.
  for (VyrImportItem* item : items(count, seconds)) {
    result.push_back(seen(item));
    VyrImportItem_Delete(item);
  }
  return result;
}

}  // namespace foldertest
