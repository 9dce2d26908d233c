#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// The directories alive in this process, with the process that made each:
// a process that ends through exit() (a death test's child) skips the
// destructors, and removes its own here; never a forked parent's.
struct LiveDirs {
  std::mutex lock;
  std::map<std::string, pid_t> dirs;
};

// Removes a test's directory whole. A program of the test may still be
// ending and writing in it (a store closing, a log's last line), which makes
// one pass fail halfway: the removal is tried again for a while.
void RemoveTree(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

LiveDirs& Live() {
  static LiveDirs* live = [] {
    auto* made = new LiveDirs;
    std::atexit([] {
      LiveDirs& all = Live();
      std::lock_guard<std::mutex> hold(all.lock);
      for (const auto& [path, owner] : all.dirs) {
        if (owner == getpid()) RemoveTree(path);
      }
    });
    return made;
  }();
  return *live;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "baselib-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  LiveDirs& live = Live();
  std::lock_guard<std::mutex> hold(live.lock);
  live.dirs[path_] = getpid();
}

TempDir::~TempDir() {
  {
    LiveDirs& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.dirs.erase(path_);
  }
  RemoveTree(path_);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string full = file(name);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = getenv(name.c_str())) old_ = old;
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string testBinDir() {
  const char* dir = getenv("ORVOQEL_TEST_BIN_DIR");
  return dir ? dir : "";
}

}  // namespace testsupport
