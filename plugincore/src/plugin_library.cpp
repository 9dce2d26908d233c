#include "plugincore/plugin_library.h"

#include <limits.h>
#include <stdlib.h>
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

// The path with its directory resolved ("conf/nopa.d/../../bin/x.so" becomes
// ".../bin/x.so"). The loader searches a library's own directory ($ORIGIN)
// for its dependencies under the directory's name: under the resolved name
// it knows the directory already from the program's own libraries and does
// not probe it afresh. Unchanged when the directory cannot be resolved.
std::string ResolvedPath(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr || slash == path) return path;
  char real[PATH_MAX];
  if (realpath(std::string(path, slash).c_str(), real) == nullptr) return path;
  return std::string(real) + slash;
}

}  // namespace

bool LoadResolvedLibrary(const char* path, DynLib** out) {
  const std::string resolved = ResolvedPath(path);
  if (resolved != path && LoadDynLib(resolved.c_str(), out) == DYNLIB_OK) return true;
  *out = nullptr;
  return LoadDynLib(path, out) == DYNLIB_OK;
}

DynLib* LoadPluginLibrary(const char* path, char* firstFailure, size_t failureSize) {
  DynLib* library = nullptr;
  if (LoadResolvedLibrary(path, &library)) return library;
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
