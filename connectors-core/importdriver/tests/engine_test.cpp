// The engine record: creation, loading and the codes of misuse.
#include <filesystem>

#include "connectorbase/connector_api.h"
#include "engine_fixture.h"

namespace enginetest {
namespace {

using EngineRecordTest = EngineTest;

// Each entry point refuses a null engine with VYR_ENGINE_NULL and also sets it as the last error
// code. An engine with no data source loaded then refuses every processing call.
TEST_F(EngineRecordTest, NullEngineAndMissingDataSourceAreRefused) {
  EXPECT_EQ(VyrEngine_ProcessModified(nullptr), VYR_ENGINE_NULL);
  EXPECT_EQ(VyrGetLastErrorCode(), VYR_ENGINE_NULL);
  EXPECT_EQ(VyrEngine_Load(nullptr, "docs"), VYR_ENGINE_NULL);
  EXPECT_EQ(VyrEngine_SetBreakFlag(nullptr), VYR_ENGINE_NULL);
  EXPECT_EQ(VyrEngine_SetConsoleMode(nullptr, 1), VYR_ENGINE_NULL);

  engine_ = VyrEngine_New((confDir() + "/vyr.conf").c_str(), logger_);
  ASSERT_NE(engine_, nullptr);
  // An unconfigured data source name is refused and leaves the engine unloaded.
  EXPECT_EQ(VyrEngine_Load(engine_, "nosuch"), 3002);
  EXPECT_EQ(VyrEngine_ProcessModified(engine_), VYR_ENGINE_NO_DATA_SOURCE);
  EXPECT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 0), VYR_ENGINE_NO_DATA_SOURCE);
  EXPECT_EQ(VyrEngine_ProcessSingleItem(engine_, "/x"), VYR_ENGINE_NO_DATA_SOURCE);
  EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), VYR_ENGINE_NO_DATA_SOURCE);
  // After a failed lookup the engine may still be loaded, once.
  EXPECT_EQ(VyrEngine_Load(engine_, "docs"), 0);
  EXPECT_EQ(VyrEngine_Load(engine_, "docs"), VYR_ENGINE_ALREADY_LOADED);
  EXPECT_EQ(VyrGetLastErrorCode(), VYR_ENGINE_ALREADY_LOADED);
  EXPECT_TRUE(logged("Data source \"docs\" is already loaded"));
}

TEST_F(EngineRecordTest, MissingFilterConfigurationFailsCreation) {
  // Without nopa.conf, VyrEngine_New returns null, and both the error code and the log line name
  // the missing file.
  std::filesystem::remove(confDir() + "/nopa.conf");
  EXPECT_EQ(VyrEngine_New((confDir() + "/vyr.conf").c_str(), logger_), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), VYR_ENGINE_FILTER_CONFIG);
  EXPECT_TRUE(logged("Unable to load file filter config from " + confDir() + "/nopa.conf"));
}

TEST_F(EngineRecordTest, WrongLoginFailsCreation) {
  // Only vyr.conf is rewritten with a wrong password, so the login fails during creation.
  dir_->write("conf/vyr.conf", "RegistryUser=importer\nRegistryPass=wrong\n");
  EXPECT_EQ(VyrEngine_New((confDir() + "/vyr.conf").c_str(), logger_), nullptr);
  EXPECT_TRUE(logged("Unable to initialize the Orvoqel registry (local)"));
}

// A value above the range is clamped to 3600, negative and non-numeric values start no indexing
// thread, and a value within range is kept.
TEST_F(EngineRecordTest, IndexIntervalIsHeldBetweenZeroAndAnHour) {
  struct Case {
    const char* value;
    const char* line;  // null: no indexing thread
  } cases[] = {
      {"5000", "interval of 3600 seconds"}, {"-3", nullptr}, {"soon", nullptr}, {"2", "interval of 2 seconds"}};
  script("event kind=updated id=/w/a.txt content=a sigint=1\n");
  for (const Case& c : cases) {
    // Each case reconfigures, reloads and clears the log, so only this run's lines are matched.
    configure(std::string("IndexInterval=") + c.value + "\n");
    load();
    clearLog();
    ASSERT_EQ(VyrEngine_ProcessNotifications(engine_), 0) << c.value;
    if (c.line != nullptr) {
      EXPECT_TRUE(logged(c.line)) << c.value;
    } else {
      EXPECT_FALSE(logged("Indexing thread started")) << c.value;
    }
    unload();
  }
}

}  // namespace
}  // namespace enginetest
