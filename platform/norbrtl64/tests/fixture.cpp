/*
 * Implements the StoreTest fixture and the search helpers the tests share. SetUp gives each test
 * its own temporary data area, creates STORE in it from kDesign and opens a session. TearDown
 * undoes these steps in reverse order. The record helpers bind a control to STORE and read or
 * write one item through a short-lived cursor. run, hitsOf and eventuallyFound execute command
 * lines and poll a search for its hit count.
 */
#include "fixture.h"

#include <chrono>
#include <thread>

#include "design.h"
#include "store_file.h"
#include "store_paths.h"

namespace norbrtltest {

const char* const kDesign =
    "[Design]\nRecordNameField=NAME\nProperty28=0\n"
    "[Field NAME]\nNumber=1\nType=2\nFlags=0x20\n"
    "[Field TITLE]\nNumber=2\nType=2\n"
    "[Field BODY]\nNumber=3\nType=1\nFlags=0x20\n"
    "[Field DATA]\nNumber=4\nType=14\n"
    "[Field VID]\nNumber=5\nType=2\nFlags=0x04\n"
    "[Field VTEXT]\nNumber=6\nType=1\nFlags=0x24\n"
    "[Field WORD]\nNumber=9\nType=9\n";

void StoreTest::SetUp() {
  dir_ = std::make_unique<testsupport::TempDir>();
  // The variable is set before makeStore, so the store is created under this test's directory, at
  // storeDir().
  env_ = std::make_unique<testsupport::ScopedEnv>("NORBRTL_DATA_AREA", dir_->path());
  makeStore("STORE");
  ASSERT_EQ(VykServerOpenSession("tester"), VYK_OK);
}

void StoreTest::TearDown() {
  // The session is closed first, then the variable is restored, and the directory goes last.
  VykServerCloseSession();
  env_.reset();
  dir_.reset();
}

void StoreTest::makeStore(const std::string& name, const std::string& design) {
  std::string dir;
  std::string error;
  ASSERT_TRUE(norbrtl::storeDirectory(dir, error)) << error;
  norbrtl::Design d;
  ASSERT_TRUE(norbrtl::parseDesignText(design, d, error)) << error;
  ASSERT_EQ(norbrtl::createStoreFile(dir, name, d, error), VYK_OK) << error;
}

VykRecord StoreTest::newRecord(const std::string& name) {
  VykRecord rec = nullptr;
  EXPECT_EQ(VykCreateRecordControl(&rec), VYK_OK);
  EXPECT_EQ(VykSetBase(rec, "STORE", VYK_MODE_UPDATE), VYK_OK);
  int number = -1;
  // The name must not already exist in STORE.
  EXPECT_EQ(VykCheckRecordName(rec, name.c_str(), &number), VYK_NAME_FREE);
  return rec;
}

void StoreTest::putItem(VykRecord rec, int field, int index, const std::string& value) {
  VykCursor cur = nullptr;
  ASSERT_EQ(VykSetCursor(&cur, rec, field, 0, index), VYK_OK);
  EXPECT_EQ(VykReplaceItem(cur, value.data(), static_cast<int>(value.size())), VYK_OK);
  VykDeleteCursor(&cur);
}

int run(const std::string& line, int* result) {
  int r = 0;
  // A null result is replaced by a local, so callers that want only the status can leave it out.
  int status = VykExecuteCcl(line.c_str(), result != nullptr ? result : &r);
  return status;
}

long long hitsOf(int set) {
  long long hits = -1;
  // hits stays -1 if VykSearchInfo does not fill it in.
  VykSearchInfo(set, 2, &hits);
  return hits;
}

bool eventuallyFound(const std::string& line, long long hits) {
  // Generous: the point is that no manual step is needed, not how fast.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    int set = 0;
    // Returns true only when the search succeeds with exactly the wanted count. A failing search,
    // or one with any other count, is retried every 20 ms for up to 120 seconds.
    if (run(line, &set) == VYK_OK && hitsOf(set) == hits) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string StoreTest::getItem(VykRecord rec, int field, int index) {
  VykCursor cur = nullptr;
  if (VykSetCursor(&cur, rec, field, 0, index) != VYK_OK) return "<no cursor>";
  // Items longer than this buffer do not fit, and the result is then "<status N>" instead of the
  // text. The large value tests read such items through wholeItem for this reason.
  char buf[1024];
  int len = sizeof buf;
  int status = VykGetItem(cur, buf, &len);
  VykDeleteCursor(&cur);
  if (status != VYK_OK) return "<status " + std::to_string(status) + ">";
  return std::string(buf, static_cast<size_t>(len));
}

}  // namespace norbrtltest
