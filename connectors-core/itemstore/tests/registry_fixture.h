// A private data area with a registry store and an account, a vyr.conf that
// logs into it, and a registry with a captured log for each test.
#ifndef ITEMSTORE_TESTS_REGISTRY_FIXTURE_H
#define ITEMSTORE_TESTS_REGISTRY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "itemstore/item_registry.h"
#include "log_lines.h"
#include "test_support.h"

namespace itemstoretest {

// The registry design with changes: fields dropped and design property 28.
std::string DesignText(const std::vector<std::string>& dropFields = {}, bool compatible = true);

class RegistryTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // A store of the given design text (norbadmin create).
  void makeStore(const std::string& name, const std::string& design);
  // vyr.conf with this root section; its path.
  std::string writeConf(const std::string& text);
  // Logs in with the standard account and opens the store REG.
  VyrRegistry* open(const std::string& store = "REG", int storeCopy = 1, const std::string& extraConf = "");
  bool logged(const std::string& fragment) const;
  // The items of a field of the record of (connector, data source, id):
  // part 0 for the head; empty when the record or field is missing.
  std::vector<std::string> items(const std::string& connector, const std::string& dataSource, const std::string& id,
                                 const std::string& field, int part = 0, const std::string& store = "REG");
  bool recordExists(const std::string& recordName, const std::string& store = "REG");
  int partCount(const std::string& connector, const std::string& dataSource, const std::string& id);

  std::unique_ptr<testsupport::TempDir> dir_;
  std::unique_ptr<testsupport::ScopedEnv> dataArea_;
  testsupport::LogLines log_;
  Logger* logger_ = log_.logger();
  VyrRegistry* registry_ = nullptr;
};

// A new item with id; freed by the caller.
VyrImportItem* NewItem(const std::string& id);

// Another process putting count items (ids prefix0 ...) into store REG as
// connector c, data source d, through the registry of conf; started at once,
// finished (exit status and error output) by Putter::finish.
class Putter {
public:
  Putter(const std::string& conf, const std::string& prefix, int count);
  ~Putter();
  // 0 when every put succeeded.
  int finish(std::string* errors);

private:
  FILE* pipe_ = nullptr;
};

}  // namespace itemstoretest

#endif
