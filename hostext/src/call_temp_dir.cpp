/*
 * Creates one call's private temporary directory under the process's temporary directory, builds
 * the worker's environment pointing at it, and removes it recursively afterwards. A failed
 * creation returns "", which the removal accepts and ignores.
 */
#include "call_temp_dir.h"

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "baselib/files.h"
#include "baselib_internal/outer_temp_dir.h"

namespace hostext {

std::string Hostext_MakeCallTempDir(int* error) {
  std::string pattern = baselib::ProcessTempDir() + "/" + baselib::kCallTempDirPrefix + "XXXXXX";
  // mkdtemp replaces the six X's in place, so on success the pattern itself is the new path.
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = errno;
    return {};
  }
  return pattern;
}

std::vector<std::string> Hostext_WorkerEnvironment(const std::string& callDir) {
  // A host that itself runs with a per-call directory keeps its outer one.
  return baselib::EnvironmentWithTempDir(callDir.c_str(), baselib::OuterTempDir().c_str());
}

void Hostext_RemoveCallTempDir(const std::string& callDir) {
  if (callDir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(callDir, ignored);
}

}  // namespace hostext
