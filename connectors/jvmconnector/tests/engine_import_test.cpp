// The example Java connector driven by the import engine into a private
// registry store: a first scan stores every file, a second one only the file
// that changed. One VM per process, so one test here.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "baselib/logging.h"
#include "importdriver/import_engine.h"
#include "itemstore/item_registry.h"
#include "log_lines.h"
#include "program_run.h"
#include "record_field.h"
#include "record_name.h"
#include "registry_home.h"
#include "test_support.h"

namespace {

constexpr const char* kUser = "importer";
constexpr const char* kPassword = "pw-java-engine-3";
constexpr const char* kConnector = "javadir";
constexpr const char* kSource = "files";

using testsupport::Holds;
using testsupport::ItemLines;

class JavaEngineImport : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/source");
    ASSERT_EQ(testsupport::MakeRegistryHome(dir_, kUser, kPassword, env_), "");

    dir_.write("conf/vyr.conf",
               std::string("RegistryUser=") + kUser + "\nRegistryPass=" + kPassword + "\nIndexInterval=0\n");
    dir_.write("conf/vyr.connectors.d/javadir.conf",
               std::string("[") + kConnector +
                   "]\nType=ImportConnector\nEnable=yes\nConnectorLib=" JVMCONNECTOR_LIBRARY
                   "\nIsJava=Yes\n"
                   "JavaVM=" JVM_LIBRARY "\nJavaJarDir=" JAVA_JAR_DIR "\nJavaLibDir=" ORVOQEL_BIN
                   "\n"
                   "JavaClass=ag.pellam.orvo.examples.DirectoryConnector\nPollMillis=20\nDirectory=" +
                   source() + "\n");
    dir_.write(
        "conf/vyr.importds.d/files.conf",
        std::string("[") + kSource + "]\nType=DataSource\nEnable=yes\nConnector=" + kConnector + "\nLocalStore=REG\n");
    dir_.write("conf/nopa.conf", "AdapterConfigDir=./nopa.d\n");
    dir_.write("conf/nopa.d/plain.conf",
               "[plain]\nEnable=yes\nPriority=20\nExtensions=.txt\nConvLib=" SNIFFADAPTER_PLAIN "\n");
  }

  void TearDown() override {
    VyrEngine_Delete(engine_);
    if (HasFailure()) log_.print(stderr);
  }

  std::string source() const { return dir_.path() + "/source"; }

  // A source file with a modification time of base + offset seconds.
  std::string writeSource(const std::string& name, const std::string& text, int offset) {
    std::string path = dir_.write("source/" + name, text);
    std::filesystem::last_write_time(path, base_ + std::chrono::seconds(offset));
    return path;
  }

  // The stored items of the data source, read through the registry with
  // the text of each (X_TEXT of the first value part). The registry's login
  // is the process's, so this runs once no engine is left.
  std::map<std::string, std::string> stored() {
    std::map<std::string, std::string> items;
    VyrRegistry* registry = VyrRegistry_Initialize((dir_.path() + "/conf/vyr.conf").c_str(), log_.logger());
    EXPECT_NE(registry, nullptr);
    if (registry == nullptr) return items;
    int set = 0;
    int64_t hits = 0;
    EXPECT_EQ(VyrRegistry_OpenLocal(registry, "REG", 0), 0);
    EXPECT_EQ(VyrRegistry_FindDataSourceItems(registry, &set, &hits, kConnector, kSource), 0);
    for (int hit = 1; hit <= hits; ++hit) {
      VyrImportItem* item = VyrImportItem_New("", nullptr);
      EXPECT_EQ(VyrRegistry_GetItemFromSearch(registry, item, 0, set, hit), 0);
      if (item->id != nullptr) items[item->id] = storedText(item->id);
      VyrImportItem_Delete(item);
    }
    VyrRegistry_CloseSearch(registry, set);
    VyrRegistry_Uninitialize(registry);
    return items;
  }

  static std::string storedText(const std::string& id) {
    std::vector<std::string> text =
        testsupport::RecordField("REG", itemstore::ItemRecordName(kConnector, kSource, id.c_str()), "X_TEXT", 1);
    return text.empty() ? "" : text[0];
  }

  testsupport::TempDir dir_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
  std::filesystem::file_time_type base_ = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  testsupport::LogLines log_;
  VyrEngine* engine_ = nullptr;
};

TEST_F(JavaEngineImport, FirstScanStoresEveryFileThenOnlyTheChangedOne) {
  const std::string a = writeSource("a.txt", "alpha words", 0);
  const std::string b = writeSource("b.txt", "beta words", 0);
  const std::string c = writeSource("c.txt", "gamma words", 0);

  // Both scans with one engine: the process has one VM for its life.
  engine_ = VyrEngine_New((dir_.path() + "/conf/vyr.conf").c_str(), log_.logger());
  ASSERT_NE(engine_, nullptr);
  ASSERT_EQ(VyrEngine_Load(engine_, kSource), 0);
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  std::vector<std::string> first = log_.fresh();
  for (const std::string& id : {a, b, c}) {
    std::vector<std::string> lines = ItemLines(first, id);
    EXPECT_TRUE(Holds(lines, "Item not previously stored in registry")) << id;
    EXPECT_TRUE(Holds(lines, "Stored item " + id)) << id;
  }

  writeSource("b.txt", "beta rewritten", 60);
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  std::vector<std::string> second = log_.fresh();
  EXPECT_TRUE(Holds(ItemLines(second, b), "Item has changed")) << b;
  EXPECT_TRUE(Holds(ItemLines(second, b), "Stored item " + b)) << b;
  for (const std::string& id : {a, c}) {
    std::vector<std::string> lines = ItemLines(second, id);
    EXPECT_TRUE(Holds(lines, "Item has not changed")) << id;
    EXPECT_FALSE(Holds(lines, "Stored item")) << id;
  }
  VyrEngine_Delete(engine_);
  engine_ = nullptr;

  std::map<std::string, std::string> items = stored();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_NE(items[a].find("alpha words"), std::string::npos) << items[a];
  EXPECT_NE(items[b].find("beta rewritten"), std::string::npos) << items[b];
  EXPECT_NE(items[c].find("gamma words"), std::string::npos) << items[c];
}

// Monitoring through the example goes on past the polls that find nothing
// until it is stopped. Java is called on the thread that made the VM, so
// the run has this thread and the changes come from another.
TEST_F(JavaEngineImport, MonitoringGoesOnUntilStopped) {
  const std::string a = writeSource("a.txt", "alpha words", 0);
  engine_ = VyrEngine_New((dir_.path() + "/conf/vyr.conf").c_str(), log_.logger());
  ASSERT_NE(engine_, nullptr);
  ASSERT_EQ(VyrEngine_Load(engine_, kSource), 0);
  std::string b;
  bool sawA = false, sawB = false, stoppedEarly = false;
  std::thread changes([&] {
    auto waitFor = [&](const std::string& fragment) {
      testsupport::WaitFor([&] { return log_.logged(fragment) || log_.logged("Active monitoring stopped"); });
      return log_.logged(fragment);
    };
    sawA = waitFor("Stored item " + a);
    // Several empty polls pass before the next file: the monitoring has
    // to outlast them.
    auto polls = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < polls && !log_.logged("Active monitoring stopped")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    b = writeSource("b.txt", "beta words", 60);
    sawB = waitFor("Stored item " + b);
    stoppedEarly = log_.logged("Active monitoring stopped");
    while (VyrEngine_SetBreakFlag(engine_) == 0 && !log_.logged("Active monitoring stopped")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), 0);
  changes.join();
  EXPECT_TRUE(sawA);
  EXPECT_TRUE(sawB);
  EXPECT_FALSE(stoppedEarly);
  EXPECT_TRUE(log_.logged("Active monitoring stopped"));
}

}  // namespace
