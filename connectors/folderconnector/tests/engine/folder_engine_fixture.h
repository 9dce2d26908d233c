// The import engine with the folder connector over a private tree: a data
// area with the registry store and an account, a configuration directory
// with vyr.conf, the connector and the data source "tree", and nopa.conf
// with the ifilter adapter over the shipped filters registered in a private
// registry store. The registry is read back by folder_registry_list, in its
// own process, so that it may be read while monitoring writes.
#ifndef FOLDERCONNECTOR_TESTS_ENGINE_FOLDER_ENGINE_FIXTURE_H
#define FOLDERCONNECTOR_TESTS_ENGINE_FOLDER_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baselib/logging.h"
#include "importdriver/import_engine.h"
#include "log_lines.h"
#include "test_support.h"

namespace folderenginetest {

// One record as the registry gives it back.
struct Record {
  uint64_t seconds = 0;
  std::string users, noUsers, groups, noGroups;  // names joined by ","
  std::string text;                              // of the first part
};

// One file of the tree as the registry should hold it.
struct TreeFile {
  uint64_t seconds = 0;
  std::string content;
};

class FolderEngineTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  std::string at(const std::string& relative) const { return tree_ + "/" + relative; }
  // Writes a file below the tree, making its directories.
  std::string write(const std::string& relative, const std::string& content) const;

  VyrEngine* load();
  void unload();
  // On an engine of its own with a fresh log: a deleting run, then, for a
  // relative id, that one item, which must fail; the change lines printed.
  std::string deletingRun(const std::string& single = "");

  // Every record of the data source, by id; fails the test when the
  // registry cannot be read.
  std::map<std::string, Record> registry() const;
  // Every regular file below the tree, by its path.
  std::map<std::string, TreeFile> files() const;
  // The differences between the registry and the tree, one per line; empty
  // when they agree (ids, times and text).
  std::string difference() const;
  // Polls until the registry equals the tree; the last difference when the
  // deadline passes first.
  std::string waitForTree(std::chrono::seconds deadline = std::chrono::seconds(120)) const;

  bool logged(const std::string& fragment) const { return log_->logged(fragment); }
  int countLogged(const std::string& fragment) const { return log_->count(fragment); }
  void clearLog() { log_->clear(); }

  std::unique_ptr<testsupport::TempDir> dir_;
  std::string tree_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
  std::unique_ptr<testsupport::LogLines> log_;
  Logger* logger_ = nullptr;
  VyrEngine* engine_ = nullptr;
};

}  // namespace folderenginetest

#endif
