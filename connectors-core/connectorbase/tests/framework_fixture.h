// A private configuration tree and a captured log for each framework test;
// the framework's tables are emptied after every test.
#ifndef CONNECTORBASE_TESTS_FRAMEWORK_FIXTURE_H
#define CONNECTORBASE_TESTS_FRAMEWORK_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectorbase/connector_api.h"
#include "test_support.h"

namespace connectorbasetest {

struct LogLine {
  int level;
  int code;
  std::string text;
};

class FrameworkTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Writes a file below the tree (directories made as needed); returns its path.
  std::string write(const std::string& relative, const std::string& content);
  std::string path(const std::string& relative) const { return dir_->path() + "/" + relative; }
  // vyr.conf with this text, initialized; the result of VyrInitialize.
  int initialize(const std::string& vyrConf);
  void captureLog(int level = 5);
  bool logged(const std::string& fragment) const;
  std::string lastErrorText() const;

  std::unique_ptr<testsupport::TempDir> dir_;
  std::vector<LogLine> log_;
};

// Path of a stub connector library built for the tests.
std::string stubLibrary(const std::string& variant = "connstub");

}  // namespace connectorbasetest

#endif
