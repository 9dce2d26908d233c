// Shared fixtures of the baselib tests: scratch directories, environment
// overrides and the location of the helper programs.
#ifndef BASELIB_TEST_SUPPORT_H
#define BASELIB_TEST_SUPPORT_H

#include <optional>
#include <string>

namespace testsupport {

// A fresh private directory, removed with its content on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes content to name (relative to the directory) and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string readFile(const std::string& path);
// Directory of the helper programs and test libraries that CMake builds.
std::string testBinDir();

}  // namespace testsupport

#endif
