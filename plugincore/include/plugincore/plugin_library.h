// Loading a plug-in library and binding its exports.
#ifndef PLUGINCORE_PLUGIN_LIBRARY_H
#define PLUGINCORE_PLUGIN_LIBRARY_H

#include <stddef.h>

#include "baselib/dynlib.h"

namespace plugincore {

// Loads the library at path from its resolved directory (the loader then
// knows the directory from the program's own libraries and does not probe it
// afresh), else as configured, so a failure is described in the loader's
// words for the configured path.
bool LoadResolvedLibrary(const char* path, DynLib** out);

// As LoadResolvedLibrary; when that fails and path names a file, the file
// of that name beside the running program. firstFailure (when given) receives
// the system's words for the first attempt's failure; the loader's own error
// text afterwards describes the last attempt. Null when neither loads.
DynLib* LoadPluginLibrary(const char* path, char* firstFailure = nullptr, size_t failureSize = 0);

// Binds an export to a typed slot: true when found, the slot null otherwise.
template <typename Fn>
bool BindExport(DynLib* library, const char* name, Fn* slot) {
  void* address = nullptr;
  LoadProc(library, 0, name, &address);
  *slot = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

}  // namespace plugincore

#endif
