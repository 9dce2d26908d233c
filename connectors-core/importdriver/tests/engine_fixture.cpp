#include "engine_fixture.h"

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "norbrtl64/norbrtl.h"
#include "record_name.h"

namespace enginetest {
namespace {

constexpr const char* kUser = "importer";
constexpr const char* kPassword = "pw-engine-7";

// The indexing thread logs beside the run's thread.
std::mutex g_logLock;

void CollectLine(void* user, const char* line) {
  std::lock_guard<std::mutex> hold(g_logLock);
  static_cast<std::vector<std::string>*>(user)->push_back(line);
}

int RunAdmin(const std::string& arguments, const std::string& input = "") {
  std::string command = std::string(NORBADMIN_PATH) + " " + arguments + " >/dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return -1;
  fputs(input.c_str(), pipe);
  return pclose(pipe);
}

std::string Lib(const std::string& name) { return testsupport::testBinDir() + "/lib" + name + ".so"; }

}  // namespace

void EngineTest::SetUp() {
  dir_ = std::make_unique<testsupport::TempDir>();
  std::filesystem::create_directories(dir_->path() + "/area");
  std::filesystem::create_directories(confDir() + "/vyr.connectors.d");
  std::filesystem::create_directories(confDir() + "/vyr.importds.d");
  std::filesystem::create_directories(confDir() + "/nopa.d");
  env_.push_back(std::make_unique<testsupport::ScopedEnv>("NORBRTL_DATA_AREA", dir_->path() + "/area"));
  // The configuration directory is the conf of the installation the
  // private registry names.
  env_.push_back(std::make_unique<testsupport::ScopedEnv>(
      "ORVOQEL_REGISTRY",
      dir_->write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" + dir_->path() + "\n")));
  env_.push_back(std::make_unique<testsupport::ScopedEnv>("QEL_CONFIG_DIR", std::nullopt));
  std::string design = dir_->write("REG.design", testsupport::readFile(ITEMREGISTRY_DESIGN));
  ASSERT_EQ(RunAdmin("create REG " + design), 0);
  ASSERT_EQ(RunAdmin(std::string("adduser ") + kUser, std::string(kPassword) + "\n"), 0);

  dir_->write("conf/vyr.connectors.d/script.conf",
              "[script]\nType=ImportConnector\nEnable=yes\nConnectorLib=" + Lib("scriptconnector") + "\n");
  dir_->write("conf/nopa.conf", "AdapterConfigDir=./nopa.d\n");
  dir_->write("conf/nopa.d/test.conf", "[ifilter]\nEnable=yes\nPriority=10\nExtensions=.doc\nConvLib=" +
                                           Lib("sniffadapter_ifilter") +
                                           "\n[plain]\nEnable=yes\nPriority=20\nExtensions=.txt,.htm\nConvLib=" +
                                           Lib("sniffadapter_plain") + "\n");
  dir_->write("conf/std_properties.conf", "title=dc:title\nkeywords=meta:keyword[;]\nauthors=dc:creator\n");
  dir_->write("conf/std_propmap.conf", "title=X_TITLE\nkeywords=X_KEYWORDS\n");
  configure("");
  script("");
  logger_ = Logger_New(5, nullptr, 0);
  Logger_SetCallback(logger_, CollectLine, &log_);
}

void EngineTest::TearDown() {
  unload();
  // The engine's log explains a failure.
  if (HasFailure()) {
    for (const std::string& line : log_) fprintf(stderr, "%s", line.c_str());
  }
  Logger_Delete(logger_);
  env_.clear();
  dir_.reset();
}

void EngineTest::configure(const std::string& rootExtra, const std::string& sourceExtra) {
  dir_->write("conf/vyr.conf", std::string("RegistryUser=") + kUser + "\nRegistryPass=" + kPassword +
                                   "\n" +
                                   (rootExtra.find("IndexInterval=") == std::string::npos ? "IndexInterval=0\n" : "") +
                                   rootExtra);
  dir_->write("conf/vyr.importds.d/docs.conf", "[docs]\nType=DataSource\nEnable=yes\nConnector=script\n"
                                               "LocalStore=REG\nScript=" + dir_->file("script.txt") +
                                               "\nJournal=" + dir_->file("journal.txt") + "\n" + sourceExtra);
}

void EngineTest::script(const std::string& text) { dir_->write("script.txt", text); }

VyrEngine* EngineTest::load() {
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

bool EngineTest::logged(const std::string& fragment) const { return countLogged(fragment) > 0; }

int EngineTest::countLogged(const std::string& fragment) const {
  std::lock_guard<std::mutex> hold(g_logLock);
  int count = 0;
  for (const std::string& line : log_) {
    if (line.find(fragment) != std::string::npos) ++count;
  }
  return count;
}

std::string EngineTest::journal() const {
  std::ifstream in(dir_->file("journal.txt"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> EngineTest::field(const std::string& id, const std::string& name, int part) const {
  std::vector<std::string> out;
  std::string recordName = itemstore::ItemRecordName("script", "docs", id.c_str());
  VykRecord record = nullptr;
  VykCursor cursor = nullptr;
  int number = 0;
  int type = 0;
  int flags = 0;
  int fieldNumber = 0;
  if (VykCreateRecordControl(&record) == VYK_OK && VykSetBase(record, "REG", VYK_MODE_READ) == VYK_OK &&
      VykCheckRecordName(record, recordName.c_str(), &number) == VYK_NAME_EXISTS &&
      VykGetRecordInBase(record, number) == VYK_OK &&
      VykCheckField(record, name.c_str(), &fieldNumber, &type, &flags) == VYK_OK &&
      (part == 0 || VykSetRecordPart(nullptr, record, part) == VYK_OK) &&
      VykSetCursor(&cursor, record, fieldNumber, 0, 0) == VYK_OK) {
    int count = 0;
    VykItemCount(cursor, &count);
    for (int i = 1; i <= count; ++i) {
      VykSetCursor(&cursor, record, fieldNumber, 0, i);
      int length = 0;
      VykFieldInfo(cursor, 1, &length);
      std::string value(static_cast<size_t>(length) + 1, '\0');
      int got = length + 1;
      VykGetItem(cursor, value.data(), &got);
      value.resize(static_cast<size_t>(got > 0 ? got : 0));
      out.push_back(value);
    }
  }
  if (cursor != nullptr) VykDeleteCursor(&cursor);
  if (record != nullptr) VykDeleteRecordControl(&record);
  return out;
}

bool EngineTest::stored(const std::string& id) const { return !field(id, "I_ID").empty(); }

std::string EngineTest::storedText(const std::string& id) const {
  std::vector<std::string> text = field(id, "X_TEXT", 1);
  return text.empty() ? "" : text[0];
}

std::string EngineTest::storedTime(const std::string& id) const {
  std::vector<std::string> time = field(id, "I_TIMESTAMP_I");
  return time.empty() ? "" : time[0];
}

}  // namespace enginetest
