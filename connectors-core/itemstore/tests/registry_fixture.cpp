/*
 * Test harness for the item registry. Each test gets a temporary data area holding a store REG,
 * built from the registry's design file, and a registered user. A test can open a registry on that
 * store through a written configuration. Helpers read records directly through the runtime to
 * check what the registry stored, and Putter runs a separate putter program against the store.
 * SetUp must run before open, makeStore or the record helpers, since they all use its directory.
 */
#include "registry_fixture.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

#include "norbrtl64/norbrtl.h"
#include "record_field.h"
#include "record_name.h"
#include "registry_home.h"

namespace itemstoretest {
namespace {

constexpr const char* kUser = "importer";
constexpr const char* kPassword = "pw-4f1c2e";

}  // namespace

// The design file is copied line by line. Each "[Field name]" section listed in dropFields is left
// out up to the next line starting with "[". Any Property28 line becomes 1 or 0 from compatible. A
// name that matches no section drops nothing.
std::string DesignText(const std::vector<std::string>& dropFields, bool compatible) {
  std::ifstream in(ITEMREGISTRY_DESIGN);
  std::stringstream out;
  bool skipping = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[Field ", 0) == 0) {
      skipping = false;
      for (const std::string& field : dropFields) skipping = skipping || line == "[Field " + field + "]";
    } else if (line.rfind("[", 0) == 0) {
      skipping = false;
    }
    if (line.rfind("Property28=", 0) == 0) line = compatible ? "Property28=1" : "Property28=0";
    if (!skipping) out << line << "\n";
  }
  return out.str();
}

void RegistryTest::SetUp() {
  dir_ = std::make_unique<testsupport::TempDir>();
  // The data area variable names the temporary directory before the store is created.
  dataArea_ = std::make_unique<testsupport::ScopedEnv>("NORBRTL_DATA_AREA", dir_->path());
  makeStore("REG", DesignText());
  ASSERT_EQ(testsupport::NorbAdmin(std::string("adduser ") + kUser, std::string(kPassword) + "\n"), 0);
}

// Teardown runs in reverse order of SetUp: the registry first, then the variable, then the
// directory.
void RegistryTest::TearDown() {
  VyrRegistry_Uninitialize(registry_);
  registry_ = nullptr;
  dataArea_.reset();
  dir_.reset();
}

void RegistryTest::makeStore(const std::string& name, const std::string& design) {
  std::string file = dir_->write(name + ".design", design);
  ASSERT_EQ(testsupport::NorbAdmin("create " + name + " " + file), 0);
}

std::string RegistryTest::writeConf(const std::string& text) {
  return dir_->write("vyr.conf", text);
}

VyrRegistry* RegistryTest::open(const std::string& store, int storeCopy, const std::string& extraConf) {
  // The credentials come first and extraConf is appended after them.
  std::string conf = writeConf(std::string("RegistryUser=") + kUser + "\nRegistryPass=" + kPassword + "\n" + extraConf);
  // An earlier registry is released first, so a test can reopen with another store or copy. A
  // failed initialise leaves registry_ null and skips OpenLocal.
  VyrRegistry_Uninitialize(registry_);
  registry_ = VyrRegistry_Initialize(conf.c_str(), logger_);
  EXPECT_NE(registry_, nullptr);
  if (registry_ != nullptr) {
    EXPECT_EQ(VyrRegistry_OpenLocal(registry_, store.c_str(), storeCopy), 0);
  }
  return registry_;
}

bool RegistryTest::logged(const std::string& fragment) const {
  return log_.logged(fragment);
}

std::vector<std::string> RegistryTest::items(const std::string& connector, const std::string& dataSource,
                                             const std::string& id, const std::string& field, int part,
                                             const std::string& store) {
  return testsupport::RecordField(store, itemstore::ItemRecordName(connector.c_str(), dataSource.c_str(), id.c_str()),
                                  field, part);
}

bool RegistryTest::recordExists(const std::string& recordName, const std::string& store) {
  VykRecord record = nullptr;
  int number = 0;
  // The && chain stops at the first failing step, and the control is deleted whenever it was
  // created.
  bool exists = VykCreateRecordControl(&record) == VYK_OK &&
                VykSetBase(record, store.c_str(), VYK_MODE_READ) == VYK_OK &&
                VykCheckRecordName(record, recordName.c_str(), &number) == VYK_NAME_EXISTS;
  if (record != nullptr) VykDeleteRecordControl(&record);
  return exists;
}

int RegistryTest::partCount(const std::string& connector, const std::string& dataSource, const std::string& id) {
  std::string name = itemstore::ItemRecordName(connector.c_str(), dataSource.c_str(), id.c_str());
  VykRecord record = nullptr;
  int number = 0;
  // The count stays -1 when the record is missing or any step fails. This helper always reads
  // store REG.
  int parts = -1;
  if (VykCreateRecordControl(&record) == VYK_OK && VykSetBase(record, "REG", VYK_MODE_READ) == VYK_OK &&
      VykCheckRecordName(record, name.c_str(), &number) == VYK_NAME_EXISTS &&
      VykGetRecordInBase(record, number) == VYK_OK) {
    VykPartCount(record, &parts);
  }
  if (record != nullptr) VykDeleteRecordControl(&record);
  return parts;
}

VyrImportItem* NewItem(const std::string& id) {
  return VyrImportItem_New(id.c_str(), nullptr);
}

Putter::Putter(const std::string& conf, const std::string& prefix, int count) {
  // Single quotes keep conf and prefix as one shell word each. "2>&1" sends the putter's errors
  // into the pipe.
  std::string command =
      std::string(REGISTRY_PUTTER_PATH) + " '" + conf + "' REG c d '" + prefix + "' " + std::to_string(count) + " 2>&1";
  pipe_ = popen(command.c_str(), "r");
}

Putter::~Putter() {
  if (pipe_ != nullptr) pclose(pipe_);
}

int Putter::finish(std::string* errors) {
  // Returns -1 when popen failed. errors must not be null.
  if (pipe_ == nullptr) return -1;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe_)) > 0) errors->append(buffer, n);
  int status = pclose(pipe_);
  // Clearing pipe_ keeps the destructor from closing it a second time. The value returned is
  // pclose's wait status.
  pipe_ = nullptr;
  return status;
}

}  // namespace itemstoretest
