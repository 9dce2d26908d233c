// A loaded folder connector over a private tree: the connector framework
// initialised with a section for the library under test, its log captured.
#ifndef FOLDERCONNECTOR_TESTS_FOLDER_FIXTURE_H
#define FOLDERCONNECTOR_TESTS_FOLDER_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connectorbase/connector_api.h"
#include "test_support.h"

namespace foldertest {

constexpr const char* kConnector = "folder";

struct LogLine {
  int level;
  int code;
  std::string text;
};

// What one item says, for comparing.
struct Seen {
  std::string kind;  // UPDATED, DELETED, RENAMED
  std::string id;    // relative to the tree
  std::string oldId;
  bool container = false;
  bool operator==(const Seen& other) const {
    return kind == other.kind && id == other.id && oldId == other.oldId && container == other.container;
  }
};
std::ostream& operator<<(std::ostream& out, const Seen& seen);

class FolderTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  std::string tree() const { return tree_; }
  std::string at(const std::string& relative) const { return tree_ + "/" + relative; }
  // Writes a file below the tree, making its directories.
  std::string write(const std::string& relative, const std::string& content);
  void property(const std::string& name, const std::string& value);
  // Ids (relative to the tree) of one scan, in order.
  std::vector<std::string> scan();
  bool logged(const std::string& fragment);
  std::string lastError() const;
  // A stored item as the registry hands it back.
  VyrImportItem* stored(const std::string& id, int kind, uint64_t seconds);
  std::string relative(const char* id) const;
  // While held, the monitor thread stops at the next file it looks at.
  std::unique_lock<std::mutex> holdMonitorThread();
  Seen seen(const VyrImportItem* item) const;

  std::unique_ptr<testsupport::TempDir> dir_;
  std::string tree_;
  std::mutex logLock_;
  std::vector<LogLine> log_;
};

// Monitor-mode helpers: a connection and the changes it reports.
class MonitorTest : public FolderTest {
protected:
  static constexpr int kChangeDeadline = 120;  // seconds
  void SetUp() override;
  void TearDown() override;
  // Items until count have come or seconds have passed (the break event
  // then ends the wait); the items are released. The default is only an
  // upper bound for changes that must come; a shorter wait is the quiet
  // time of a test that expects no more.
  std::vector<Seen> changes(size_t count, int seconds = kChangeDeadline);
  // The items as they are, for a closer look (the caller deletes them).
  std::vector<VyrImportItem*> items(size_t count, int seconds = kChangeDeadline);
  void connect();
  // Returns once the monitor has handled every change made before: it has
  // looked at a marker file made after them, whose name ("*.settle") the
  // patterns leave out. A test that sets Excludes keeps "*.settle" in it.
  void settle();

  ConnectionHandle connection_ = nullptr;
  int settles_ = 0;
  KvoEvent break_ = nullptr;
};

}  // namespace foldertest

#endif
