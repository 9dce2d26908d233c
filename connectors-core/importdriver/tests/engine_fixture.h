// A private installation for the engine: a data area with the registry store
// and an account, a configuration directory with vyr.conf, the scripted
// connector and its data source "docs", nopa.conf with two sniffing test
// adapters ("ifilter" for .doc, "plain" for .txt and .htm), and a log
// captured line by line.
#ifndef IMPORTDRIVER_TESTS_ENGINE_FIXTURE_H
#define IMPORTDRIVER_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "baselib/logging.h"
#include "importdriver/import_engine.h"
#include "log_lines.h"
#include "test_support.h"

namespace enginetest {

class EngineTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Extra lines of the root section of vyr.conf and of the data source.
  void configure(const std::string& rootExtra, const std::string& sourceExtra = "");
  // The connector's script (see the scripted connector).
  void script(const std::string& text);
  // A new engine loaded with "docs"; the test fails without one.
  VyrEngine* load();
  void unload();

  bool logged(const std::string& fragment) const { return log_->logged(fragment); }
  int countLogged(const std::string& fragment) const { return log_->count(fragment); }
  void clearLog() { log_->clear(); }
  std::string journal() const;

  // The items of a field of the item's record (part 0: the head); empty
  // when there is no record. Read while an engine holds the session.
  std::vector<std::string> field(const std::string& id, const std::string& name, int part = 0) const;
  bool stored(const std::string& id) const;
  std::string storedText(const std::string& id) const;  // X_TEXT of the first part
  std::string storedTime(const std::string& id) const;  // I_TIMESTAMP_I

  std::string confDir() const { return dir_->path() + "/conf"; }

  std::unique_ptr<testsupport::TempDir> dir_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
  std::unique_ptr<testsupport::LogLines> log_;
  Logger* logger_ = nullptr;
  VyrEngine* engine_ = nullptr;
};

}  // namespace enginetest

#endif
