/*
 * Builds a private installation for each test in a temporary directory: the configuration
 * directories, a registry home with an account, the connector and adapter configuration, and a
 * property map, then creates a log that captures lines. configure and script rewrite the data
 * source and the connector's script, and tests call them again before load to change the setup.
 * load always deletes any earlier engine before creating a new one. TearDown deletes the engine
 * before it releases the log and the directory.
 */
#include "engine_fixture.h"

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "record_field.h"
#include "record_name.h"
#include "registry_home.h"

namespace enginetest {
namespace {

// This account is created in the registry home and written into vyr.conf; the two must match for
// the engine to log in.
constexpr const char* kUser = "importer";
constexpr const char* kPassword = "pw-engine-7";

// Example: Lib("plain") gives <testBinDir>/libplain.so.
std::string Lib(const std::string& name) {
  return testsupport::testBinDir() + "/lib" + name + ".so";
}

}  // namespace

void EngineTest::SetUp() {
  dir_ = std::make_unique<testsupport::TempDir>();
  std::filesystem::create_directories(confDir() + "/vyr.connectors.d");
  std::filesystem::create_directories(confDir() + "/vyr.importds.d");
  std::filesystem::create_directories(confDir() + "/nopa.d");
  // The configuration directory is the conf of the installation the
  // private registry names.
  ASSERT_EQ(testsupport::MakeRegistryHome(*dir_, kUser, kPassword, env_), "");

  dir_->write("conf/vyr.connectors.d/script.conf",
              "[script]\nType=ImportConnector\nEnable=yes\nConnectorLib=" + Lib("scriptconnector") + "\n");
  dir_->write("conf/nopa.conf", "AdapterConfigDir=./nopa.d\n");
  // "ifilter" (priority 10, .doc) matches the name ExtractText tries first, and "plain" (priority
  // 20, .txt and .htm) is reached through the enumeration.
  dir_->write("conf/nopa.d/test.conf",
              "[ifilter]\nEnable=yes\nPriority=10\nExtensions=.doc\nConvLib=" + Lib("sniffadapter_ifilter") +
                  "\n[plain]\nEnable=yes\nPriority=20\nExtensions=.txt,.htm\nConvLib=" + Lib("sniffadapter_plain") +
                  "\n");
  dir_->write("conf/std_properties.conf", "title=dc:title\nkeywords=meta:keyword[;]\nauthors=dc:creator\n");
  dir_->write("conf/std_propmap.conf", "title=X_TITLE\nkeywords=X_KEYWORDS\n");
  // Every test starts from the defaults; a test that needs other settings calls these again.
  configure("");
  script("");
  log_ = std::make_unique<testsupport::LogLines>();
  logger_ = log_->logger();
}

void EngineTest::TearDown() {
  // The engine is deleted first, so it cannot log into the LogLines released below. The log is
  // printed only when the test failed.
  unload();
  // The engine's log explains a failure.
  if (HasFailure()) log_->print(stderr);
  logger_ = nullptr;
  log_.reset();
  env_.clear();
  dir_.reset();
}

void EngineTest::configure(const std::string& rootExtra, const std::string& sourceExtra) {
  // IndexInterval=0 is added only when rootExtra sets no interval. Example:
  // configure("IndexInterval=5\n") writes just the given line.
  dir_->write("conf/vyr.conf", std::string("RegistryUser=") + kUser + "\nRegistryPass=" + kPassword + "\n" +
                                   (rootExtra.find("IndexInterval=") == std::string::npos ? "IndexInterval=0\n" : "") +
                                   rootExtra);
  dir_->write("conf/vyr.importds.d/docs.conf",
              "[docs]\nType=DataSource\nEnable=yes\nConnector=script\n"
              "LocalStore=REG\nScript=" +
                  dir_->file("script.txt") + "\nJournal=" + dir_->file("journal.txt") + "\n" + sourceExtra);
}

void EngineTest::script(const std::string& text) {
  dir_->write("script.txt", text);
}

VyrEngine* EngineTest::load() {
  // EXPECT rather than ASSERT, so a failed creation returns null and the calling test continues to
  // its own checks.
  unload();
  engine_ = VyrEngine_New((confDir() + "/vyr.conf").c_str(), logger_);
  EXPECT_NE(engine_, nullptr);
  if (engine_ != nullptr) {
    EXPECT_EQ(VyrEngine_Load(engine_, "docs"), 0);
  }
  return engine_;
}

void EngineTest::unload() {
  VyrEngine_Delete(engine_);
  engine_ = nullptr;
}

// When the journal file cannot be opened, the result is an empty string.
std::string EngineTest::journal() const {
  std::ifstream in(dir_->file("journal.txt"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> EngineTest::field(const std::string& id, const std::string& name, int part) const {
  // The record is named by connector "script", data source "docs" and the item id; part selects
  // the part of the record that is read.
  return testsupport::RecordField("REG", itemstore::ItemRecordName("script", "docs", id.c_str()), name, part);
}

bool EngineTest::stored(const std::string& id) const {
  // An item counts as stored when its record has an I_ID field with at least one item.
  return !field(id, "I_ID").empty();
}

std::string EngineTest::storedText(const std::string& id) const {
  std::vector<std::string> text = field(id, "X_TEXT", 1);
  return text.empty() ? "" : text[0];
}

std::string EngineTest::storedTime(const std::string& id) const {
  std::vector<std::string> time = field(id, "I_TIMESTAMP_I");
  return time.empty() ? "" : time[0];
}

}  // namespace enginetest
