// Finding the filter of a file's extension in the registry store and
// creating it from its library.
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "baselib/dynlib.h"
#include "ifilter/registry_keys.h"
#include "ifilter/runtime.h"
#include "ifilter/utf16.h"
#include "runtime_internal.h"

namespace ifilter {
namespace {

// Upper bound on the length of the handler and class id texts read as default values. A longer
// value makes DefaultValue answer ERANGE, and the lookup is then reported as not registered.
constexpr size_t kMaxClassId = 255;

// Filter libraries stay loaded for the rest of the process, as objects
// they made may live anywhere.
struct LoadedLibrary {
  DynLib* library;
  CreateFilterObjectFn create;
};
// Guards g_libraries and is held while a library loads, so two threads asking for the same library
// load it only once.
std::mutex g_librariesLock;
// Never destroyed: filter objects may still run at exit.
auto* const g_libraries = new std::map<std::string, LoadedLibrary>;

// Takes the text from the last dot, but only if that dot lies after the last slash: "/docs/a.txt"
// gives ".txt", while "/a/b.c/file" gives "" because its only dot belongs to a directory.
std::string Extension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// Records why the lookup failed, naming the extension and the step that came up empty, and returns
// the code that every registration failure shares.
HRESULT NotRegistered(const std::string& extension, const char* what) {
  SetErrorDescription("No filter is registered for files of type \"" + extension + "\" (" + what + ").");
  return REGDB_E_CLASSNOTREG;
}

HRESULT CreatorOf(const std::string& library, CreateFilterObjectFn* create) {
  // A relative library name is looked up beside this runtime, so "libifilter_text.so" becomes
  // RuntimeDirectory() plus that name. The full path is also the cache key.
  std::string path = library.starts_with('/') ? library : RuntimeDirectory() + library;
  std::lock_guard<std::mutex> lock(g_librariesLock);
  auto found = g_libraries->find(path);
  if (found != g_libraries->end()) {
    *create = found->second.create;
    return S_OK;
  }
  DynLib* lib = nullptr;
  if (LoadDynLib(path.c_str(), &lib) != DYNLIB_OK) {
    char text[512];
    SetErrorDescription("Cannot load the filter library " + path + ": " + GetDynLoadError(text, sizeof text));
    return CO_E_ERRORINDLL;
  }
  void* symbol = nullptr;
  if (LoadProc(lib, 0, "CreateFilterObject", &symbol) != DYNLIB_OK || symbol == nullptr) {
    SetErrorDescription("The filter library " + path + " lacks CreateFilterObject.");
    // A library is unloaded only here, when it lacks the creator. A library that made it into the
    // cache is never unloaded.
    UnloadDynLib(lib);
    return CO_E_ERRORINDLL;
  }
  *create = reinterpret_cast<CreateFilterObjectFn>(symbol);
  g_libraries->emplace(path, LoadedLibrary{lib, *create});
  return S_OK;
}

}  // namespace

std::string RuntimeDirectory() {
  Dl_info info{};
  // Asks the dynamic loader which file holds this very function, so "/usr/lib/libifilter.so"
  // yields "/usr/lib/". Answers "./" when the file cannot be found.
  if (dladdr(reinterpret_cast<void*>(&RuntimeDirectory), &info) == 0 || info.dli_fname == nullptr) return "./";
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? "./" : self.substr(0, slash + 1);
}

HRESULT LoadIFilter(const char16_t* path, Unknown* outer, void** unknown) {
  // Cleared before any check, so a description left by an earlier call never describes this one.
  SetErrorDescription("");
  if (unknown == nullptr) return E_POINTER;
  *unknown = nullptr;
  // A non-null outer object is refused with E_INVALIDARG.
  if (path == nullptr || outer != nullptr) return E_INVALIDARG;
  if (!ThreadMayUseFilters()) return CO_E_NOTINITIALIZED;

  const std::string file = Utf16ToPath(path);
  const std::string extension = Extension(file);
  if (extension.empty()) {
    SetErrorDescription("The file name has no extension, so no filter can be chosen for it.");
    return REGDB_E_CLASSNOTREG;
  }
  RegistryKeys keys;
  std::string handler, classId, library;
  // Each step reads one default value: first the extension's handler class id, then that handler's
  // filter class id, then the filter's library path.
  if (keys.DefaultValue(extension + "\\PersistentHandler", kMaxClassId, &handler) != 0)
    return NotRegistered(extension, "no persistent handler");
  if (keys.DefaultValue("CLSID\\" + handler + "\\PersistentAddinsRegistered\\" + GuidToString(IID_IFilter), kMaxClassId,
                        &classId) != 0)
    return NotRegistered(extension, "no filter add-in");
  Guid clsid{};
  if (!ParseGuid(classId, &clsid)) return NotRegistered(extension, "malformed filter class id");
  // The class id text is put into the key as written in the store; key names compare without case.
  if (keys.DefaultValue("CLSID\\" + classId + "\\InprocServer32", 4095, &library) != 0 || library.empty())
    return NotRegistered(extension, "no filter library");

  CreateFilterObjectFn create = nullptr;
  if (HRESULT hr = CreatorOf(library, &create); !Succeeded(hr)) return hr;
  Unknown* object = nullptr;
  // The creator hands back one reference. On success it passes to the caller; on any later failure
  // Release drops it.
  HRESULT hr = create(&clsid, &object);
  if (!Succeeded(hr) || object == nullptr) {
    // A description set by the filter library itself is kept; a generic one is added only when the
    // library said nothing.
    if (ErrorDescription().empty())
      SetErrorDescription("The filter library " + library + " cannot make " + classId + ".");
    // A success code that comes with no object still counts as failure and is reported as E_FAIL.
    return Succeeded(hr) ? E_FAIL : hr;
  }
  PersistFile* persist = nullptr;
  hr = object->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  if (Succeeded(hr)) {
    hr = persist->Load(path, 0);
    // The reference taken by QueryInterface is returned at once, leaving only the creator's
    // reference.
    persist->Release();
  }
  if (!Succeeded(hr)) {
    object->Release();
    return hr;
  }
  *unknown = object;
  return S_OK;
}

}  // namespace ifilter
