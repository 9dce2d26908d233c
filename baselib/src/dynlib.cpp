// Loading libraries at run time and finding their exported routines.
#include "baselib/dynlib.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include "baselib/memory.h"
#include "block_record.h"
#include "load_error.h"

struct DynLib {
  void* module;
  char path[256];
};

namespace {

// A handle that LoadDynLib handed out and nobody freed is a live block; any
// other pointer is probed before it is read.
bool usableHandle(const DynLib* lib) {
  return lib != nullptr && (baselib::isLiveBlock(lib) || KvoMemReadable(lib, sizeof(DynLib)));
}

}  // namespace

KVO_API int LoadDynLib(const char* path, DynLib** out) {
  if (out != nullptr) *out = nullptr;
  if (path == nullptr || out == nullptr) {
    errno = EINVAL;
    baselib::clearLoadError();
    return DYNLIB_LOAD_FAILED;
  }
  dlerror();
  // A name with "/" loads exactly that file; its own dependencies are found
  // through its RUNPATH ($ORIGIN) and the standard search. Functions bind on
  // first call: binding every function of a library such as libcurl and all
  // its dependencies up front costs a worker more than a small document does.
  void* module = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) {
    baselib::setLoadError(dlerror());
    return DYNLIB_LOAD_FAILED;
  }
  auto* lib = static_cast<DynLib*>(KvoMemAlloc(sizeof(DynLib)));
  if (lib == nullptr) {
    dlclose(module);
    errno = ENOMEM;
    baselib::clearLoadError();
    return DYNLIB_LOAD_FAILED;
  }
  lib->module = module;
  strncpy(lib->path, path, sizeof(lib->path) - 1);  // cut, never overrun
  baselib::clearLoadError();
  *out = lib;
  return DYNLIB_OK;
}

KVO_API int LoadProc(DynLib* lib, int /*unused*/, const char* name, void** out) {
  if (out != nullptr) *out = nullptr;
  if (name == nullptr || out == nullptr || !usableHandle(lib)) {
    errno = EINVAL;
    baselib::clearLoadError();
    return DYNLIB_SYMBOL_MISSING;
  }
  dlerror();
  void* address = dlsym(lib->module, name);
  if (address == nullptr) {
    const char* text = dlerror();
    if (text == nullptr) errno = ENOENT;  // present but null: unusable as a routine
    baselib::setLoadError(text);
    return DYNLIB_SYMBOL_MISSING;
  }
  baselib::clearLoadError();
  *out = address;
  return DYNLIB_OK;
}

KVO_API int UnloadDynLib(DynLib* lib) {
  if (!usableHandle(lib)) return -1;
  int result = lib->module != nullptr ? dlclose(lib->module) : 0;
  KvoMemFree(lib);
  return result == 0 ? 0 : -1;
}

KVO_API void ReleaseDynLibHandle(DynLib* lib) {
  KvoMemFree(lib);
}
