/*
 * Implements the HubTest fixture and the capture helpers its tests share. SetUp records the
 * starting directory and routes the hub's log lines up to level 5 into logs_, which Logged,
 * LogIndex, CountLogged and CwdOf search. TearDown shuts the hub down, drops the callback, clears
 * the last error and checks the directory. Init writes nopa.conf into the private directory and
 * initializes the hub from that file.
 */
#include "hub_fixture.h"

#include <limits.h>
#include <unistd.h>

namespace hubtest {

std::string Captured::joined() const {
  std::string all;
  for (const std::string& chunk : chunks) all += chunk;
  return all;
}

// Exactly length bytes are copied, so embedded zeros survive; a null MIME type is recorded as
// (null).
void CaptureChunk(const char* mime, const char*, const unsigned char* data, int length, void* user) {
  auto* captured = static_cast<Captured*>(user);
  captured->chunks.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  captured->mimes.emplace_back(mime != nullptr ? mime : "(null)");
}

void CaptureProperty(const char* name, int nameLength, const char* value, int valueLength, void* user) {
  auto* captured = static_cast<Captured*>(user);
  captured->properties.emplace_back(std::string(name, static_cast<size_t>(nameLength)),
                                    std::string(value, static_cast<size_t>(valueLength)));
}

std::string CurrentDir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

void HubTest::CaptureLog(void* user, int level, int code, const char* text) {
  static_cast<HubTest*>(user)->logs_.push_back({level, code, text});
}

void HubTest::SetUp() {
  startDir_ = CurrentDir();
  NopaSetLogCallback(&HubTest::CaptureLog, 5, this);
}

// Shutdown comes before the callback is removed, so lines logged while adapters unload still reach
// logs_.
void HubTest::TearDown() {
  NopaShutdown();
  NopaSetLogCallback(nullptr, 0, nullptr);
  NopaSetLastError(0, "%s", "");
  EXPECT_EQ(CurrentDir(), startDir_) << "the working directory was not restored";
}

std::string HubTest::BinDir() {
  std::string dir = testsupport::testBinDir();
  if (!dir.empty()) return dir;
  // Started by hand: the libraries lie beside the test program.
  char buffer[PATH_MAX];
  // readlink adds no terminator, hence the byte kept free and the length-based string; the
  // directory is the text before the last slash.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  std::string self(buffer, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

std::string HubTest::Lib(const std::string& name) {
  return BinDir() + "/lib" + name + ".so";
}

int HubTest::Init(const std::string& conf) {
  return NopaInitialize(dir_.write("nopa.conf", conf).c_str());
}

// NopaEnumerateAdapters advances index itself, and a non-zero return ends the list.
std::vector<std::string> HubTest::Enumerate() const {
  std::vector<std::string> ids;
  int index = 0;
  char id[256];
  while (NopaEnumerateAdapters(&index, id, sizeof(id)) == 0) ids.emplace_back(id);
  return ids;
}

unsigned int HubTest::Info(const char* id, int item) const {
  // This sentinel shows up if the call leaves value unwritten.
  unsigned int value = 12345;
  EXPECT_EQ(NopaAdapterInfo(id, item, nullptr, &value), 0) << id;
  return value;
}

std::pair<int, std::string> HubTest::LastError() const {
  char text[1024];
  int code = NopaGetLastError(text, sizeof(text));
  return {code, text};
}

int HubTest::LogIndex(const std::string& part) const {
  for (size_t i = 0; i < logs_.size(); ++i) {
    if (logs_[i].text.find(part) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

bool HubTest::Logged(const std::string& part) const {
  return LogIndex(part) >= 0;
}

int HubTest::CountLogged(const std::string& part) const {
  int count = 0;
  for (const LogLine& line : logs_) count += line.text.find(part) != std::string::npos ? 1 : 0;
  return count;
}

// The search runs from the newest line, and the first match ends it even without cwd=, giving an
// empty string.
std::string HubTest::CwdOf(const std::string& part) const {
  for (auto it = logs_.rbegin(); it != logs_.rend(); ++it) {
    size_t at = it->text.find(part);
    if (at == std::string::npos) continue;
    size_t cwd = it->text.find("cwd=");
    return cwd == std::string::npos ? "" : it->text.substr(cwd + 4);
  }
  return "";
}

}  // namespace hubtest
