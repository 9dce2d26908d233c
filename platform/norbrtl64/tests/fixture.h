// A private data area with one store and an open session for each test.
#ifndef NORBRTL64_TESTS_FIXTURE_H
#define NORBRTL64_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "norbrtl64/norbrtl.h"
#include "norbrtl64/server.h"
#include "test_support.h"

namespace norbrtltest {

// Fields: NAME 1 (record name), TITLE 2 items, BODY 3 text, DATA 4 string,
// VID 5 items in parts, VTEXT 6 text in parts (original layout), WORD 9.
extern const char* const kDesign;

// Runs a command line; the set or count it gives goes to result.
int run(const std::string& line, int* result = nullptr);
long long hitsOf(int set);
// Runs a search until it gives hits hits (true) or a long while passes.
bool eventuallyFound(const std::string& line, long long hits);

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Creates a store with kDesign (or the given design text).
  void makeStore(const std::string& name, const std::string& design = kDesign);
  // A control bound to STORE in mode, holding a new record named name (mode 3).
  VykRecord newRecord(const std::string& name);
  // Writes one item through a fresh cursor.
  void putItem(VykRecord rec, int field, int index, const std::string& value);
  std::string getItem(VykRecord rec, int field, int index);
  std::string dataArea() const { return dir_->path(); }
  std::string storeDir() const { return dir_->path() + "/norbrtl"; }

  std::unique_ptr<testsupport::TempDir> dir_;
  std::unique_ptr<testsupport::ScopedEnv> env_;
};

}  // namespace norbrtltest

#endif
