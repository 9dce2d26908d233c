#include "call_temp_dir.h"

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "baselib/files.h"
#include "baselib_internal/cross_process_names.h"
#include "baselib_internal/outer_temp_dir.h"

extern char** environ;

namespace hostext {

namespace {

std::string installationTempDir() {
  char temp[4096];
  int n = KvoGetTempDir(temp, sizeof temp);
  std::string dir = n > 0 && n < static_cast<int>(sizeof temp) ? temp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

std::string Hostext_MakeCallTempDir(int* error) {
  std::string pattern = installationTempDir() + "/orvoqel-call-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = errno;
    return {};
  }
  return pattern;
}

std::vector<std::string> Hostext_WorkerEnvironment(const std::string& callDir) {
  // A host that itself runs with a per-call directory keeps its outer one.
  const std::string outer = baselib::OuterTempDir();
  const std::string outerPrefix = std::string(baselib::kOuterTempDirVariable) + "=";
  std::vector<std::string> result;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.starts_with("TMPDIR=") || entry.starts_with("TMP=") || entry.starts_with(outerPrefix)) continue;
    result.push_back(std::move(entry));
  }
  result.push_back("TMPDIR=" + callDir);
  result.push_back("TMP=" + callDir);
  result.push_back(outerPrefix + outer);
  return result;
}

void Hostext_RemoveCallTempDir(const std::string& callDir) {
  if (callDir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(callDir, ignored);
}

}  // namespace hostext
