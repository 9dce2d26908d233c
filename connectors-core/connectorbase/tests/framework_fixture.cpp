/*
 * Gives each framework test a private temporary directory to write configuration files into, and
 * collects the framework's log lines into log_. SetUp makes the directory. TearDown uninitializes
 * the framework and clears the log callback and break handle before the directory goes, so no
 * callback is left pointing at this fixture. The initialize helper writes vyr.conf into the tree
 * and passes its path to VyrInitialize.
 */
#include "framework_fixture.h"

#include <sys/stat.h>

#include <fstream>

namespace connectorbasetest {
namespace {

// The user pointer is the address of log_ handed over by captureLog; each framework log call
// appends one line.
void Collect(void* user, int level, int code, const char* text) {
  static_cast<std::vector<LogLine>*>(user)->push_back({level, code, text});
}

void MakeParents(const std::string& file) {
  // The search starts at index 1 so a leading '/' makes no empty prefix; "/t/a/b.txt" makes /t and
  // then /t/a. The result of mkdir is not checked, so directories that already exist are passed
  // over.
  for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
    mkdir(file.substr(0, at).c_str(), 0700);
  }
}

}  // namespace

void FrameworkTest::SetUp() {
  dir_ = std::make_unique<testsupport::TempDir>();
}

void FrameworkTest::TearDown() {
  VyrUninitialize();
  VyrSetLogCallback(nullptr, 0, nullptr);
  VyrSetBreakHandle(nullptr);
  dir_.reset();
}

std::string FrameworkTest::write(const std::string& relative, const std::string& content) {
  std::string file = path(relative);
  MakeParents(file);
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

int FrameworkTest::initialize(const std::string& vyrConf) {
  return VyrInitialize(write("vyr.conf", vyrConf).c_str());
}

void FrameworkTest::captureLog(int level) {
  VyrSetLogCallback(Collect, level, &log_);
}

bool FrameworkTest::logged(const std::string& fragment) const {
  for (const LogLine& line : log_) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string FrameworkTest::lastErrorText() const {
  char text[512] = "";
  VyrGetLastError(text, sizeof text);
  return text;
}

std::string stubLibrary(const std::string& variant) {
  return testsupport::testBinDir() + "/lib" + variant + ".so";
}

}  // namespace connectorbasetest
