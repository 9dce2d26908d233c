#include "plugincore/plugin_library.h"

#include <limits.h>
#include <string.h>

#include <string>

#include "baselib/process.h"

namespace plugincore {
namespace {

// The file name part of a library path; both separators count.
const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  if (slash == nullptr || (backslash != nullptr && backslash > slash)) slash = backslash;
  return slash != nullptr ? slash + 1 : nullptr;
}

}  // namespace

DynLib* LoadPluginLibrary(const char* path, char* firstFailure, size_t failureSize) {
  DynLib* library = nullptr;
  if (LoadDynLib(path, &library) == DYNLIB_OK) return library;
  if (firstFailure != nullptr && failureSize > 0) GetDynLoadError(firstFailure, static_cast<int>(failureSize));
  library = nullptr;
  const char* fileName = BaseName(path);
  if (fileName == nullptr || fileName[0] == '\0') return nullptr;
  char programDir[PATH_MAX] = "";
  if (GetExecutablePath(programDir, sizeof(programDir)) == nullptr) return nullptr;
  std::string besideProgram = std::string(programDir) + "/" + fileName;
  if (LoadDynLib(besideProgram.c_str(), &library) == DYNLIB_OK) return library;
  return nullptr;
}

}  // namespace plugincore
