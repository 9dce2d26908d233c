// NopaLoadAdapter: loads an adapter library, binds the contract, checks its
// interface version, runs the Java or .NET hook, sends the section's
// properties and, on request, initializes the adapter.
#include "adapter_entry.h"
#include "baselib/dynlib.h"
#include "baselib_internal/workdir_switch.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"
#include "plugincore/plugin_library.h"

namespace filterhub {
namespace {

// Loads InfoLib (failures ignored) and ConvLib, retrying ConvLib beside the
// running program when its own directory does not hold it.
bool LoadLibraries(AdapterEntry* entry) {
  // InfoLib is loaded only when it is named, and its result is not checked, so a missing info
  // library never stops the load.
  if (entry->infoLib[0] != '\0') plugincore::LoadResolvedLibrary(entry->infoLib, &entry->infoLibrary);
  bool loaded = false;
  // An empty ConvLib fails with 52003, and the message names an empty library.
  if (entry->convLib[0] == '\0') {
    NopaSetLastError(NopaErrorLibraryLoad, "Could not load %s adapter library \"%s\". %s", entry->id, entry->convLib,
                     "No adapter library is configured.");
  } else {
    entry->convLibrary = plugincore::LoadPluginLibrary(entry->convLib);
    loaded = entry->convLibrary != nullptr;
    // SetLibraryLoadError writes the last error from the adapter id and the library name.
    if (!loaded) SetLibraryLoadError(entry->id, entry->convLib);
  }
  // A library left mapped here would be loaded a second time by the next attempt.
  if (!loaded) UnloadAdapterLibraries(entry);
  return loaded;
}

// Optional exports first, then the required ones in the contract's order; the
// first missing required export stops the binding.
bool BindEntryPoints(AdapterEntry* entry) {
  AdapterEntryPoints& e = entry->entry;
  // A missing optional export leaves its slot null. Every caller checks these five slots for null
  // before calling them.
  plugincore::BindExport(entry->convLibrary, "InitializeAdapter", &e.InitializeAdapter);
  plugincore::BindExport(entry->convLibrary, "UninitializeAdapter", &e.UninitializeAdapter);
  plugincore::BindExport(entry->convLibrary, "SetAdapterProperty", &e.SetAdapterProperty);
  plugincore::BindExport(entry->convLibrary, "SetHitInfo", &e.SetHitInfo);
  plugincore::BindExport(entry->convLibrary, "SetLogCallback", &e.SetLogCallback);
  const char* missing = nullptr;
  // Once one name is missing, the later required names are not even looked up, so their slots stay
  // null. The reported name is the first one missing.
  auto require = [&](const char* name, auto* slot) {
    if (missing == nullptr && !plugincore::BindExport(entry->convLibrary, name, slot)) missing = name;
  };
  require("SetConvertTextEncoding", &e.SetConvertTextEncoding);
  require("SetConversionCallback", &e.SetConversionCallback);
  require("SetPropertyCallback", &e.SetPropertyCallback);
  require("ConversionOpenFile", &e.ConversionOpenFile);
  require("GetAdapterApiVersion", &e.GetAdapterApiVersion);
  require("ConversionOpenData", &e.ConversionOpenData);
  require("ConversionClose", &e.ConversionClose);
  require("Convert", &e.Convert);
  require("GetLastConversionError", &e.GetLastConversionError);
  require("CheckConversion", &e.CheckConversion);
  // The .NET and Java hooks are required only from adapters configured as such.
  if (entry->isDotNet) require("LoadDotnetFilter", &e.LoadDotnetFilter);
  if (entry->isJava) require("LoadJavaFilter", &e.LoadJavaFilter);
  if (missing == nullptr) return true;
  SetFunctionLoadError(entry->id, missing);
  return false;
}

// Each property is sent in list order inside the working directory. A refused property composes
// the last error, but the rest are still sent and the load goes on.
void SendProperties(AdapterEntry* entry) {
  if (entry->entry.SetAdapterProperty == nullptr) return;
  for (int i = 0; i < entry->propertyCount; ++i) {
    const AdapterProperty& property = entry->properties[i];
    int result =
        baselib::inWorkDir(entry, [&] { return entry->entry.SetAdapterProperty(property.key, property.value); });
    if (result != 0) ComposeAdapterError(entry->id, "SetAdapterProperty");
  }
}

// UnloadAdapterLibraries clears loaded and every entry point; initialized is reset here. FailLoad
// returns what NopaSetLastError returns for 52004.
int FailLoad(AdapterEntry* entry) {
  UnloadAdapterLibraries(entry);
  entry->initialized = 0;
  return NopaSetLastError(NopaErrorFunctionLoad, "NopaLoadAdapter: Failed to initialize adapter \"%s\"", entry->id);
}

// Steps of a load from scratch; 0, a code to return as it is, or -1 for the
// common failure path.
int LoadFromScratch(AdapterEntry* entry) {
  // LoadLibraries has already unloaded whatever it mapped, so its 52003 goes back to the caller
  // without FailLoad.
  if (!LoadLibraries(entry)) return NopaErrorLibraryLoad;
  // A binding failure is held back so that the version check and the log hookup still run on
  // whatever was bound.
  bool bound = BindEntryPoints(entry);
  if (entry->entry.GetAdapterApiVersion != nullptr) {
    entry->apiVersion = entry->entry.GetAdapterApiVersion();
    // Only a newer adapter is refused: a report of 2 against 1 unloads it and returns 52011, while
    // a report of 1 or lower is accepted. Without the export, apiVersion is left as it was.
    if (entry->apiVersion > NOPA_ADAPTER_API_VERSION) {
      UnloadAdapterLibraries(entry);
      return NopaSetLastError(NopaErrorApiVersion,
                              "NopaLoadAdapter: Incompatible API version %d specified for adapter \"%s\" - "
                              "(current API version is %d)",
                              entry->apiVersion, entry->id, NOPA_ADAPTER_API_VERSION);
    }
  }
  HostLogSink sink = CurrentLogSink();
  // The host's sink is passed on only when the adapter exports SetLogCallback and the host has set
  // a callback.
  if (entry->entry.SetLogCallback != nullptr && sink.callback != nullptr) {
    entry->entry.SetLogCallback(sink.callback, sink.level, sink.user);
  }
  // -1 makes NopaLoadAdapter unload through FailLoad.
  if (!bound) return -1;
  if (entry->isDotNet) {
    // The hook's nonzero result is logged at level 2 as the message code.
    int result = entry->entry.LoadDotnetFilter(entry->dotNetAssembly, entry->dotNetClass);
    if (result != 0) {
      ComposeAdapterError(entry->id, "LoadDotnetFilter");
      LogToCallback(2, result, "NopaLoadAdapter: Failed to initialize .NET assembly for adapter \"%s\"", entry->id);
      return -1;
    }
  }
  if (entry->isJava) {
    int result = entry->entry.LoadJavaFilter(entry->javaVM, entry->javaJarDir, entry->javaLibDir, entry->javaClassPath,
                                             entry->javaClass);
    if (result != 0) {
      ComposeAdapterError(entry->id, "LoadJavaFilter");
      LogToCallback(2, result, "NopaLoadAdapter: Failed to initialize Java class for adapter \"%s\"", entry->id);
      return -1;
    }
  } else {
    SendProperties(entry);
  }
  return 0;
}

}  // namespace
}  // namespace filterhub

using namespace filterhub;

KVO_API int NopaLoadAdapter(const char* id, int initialize) {
  // FindAdapter sets no error, so this call can write its own 52002 message.
  AdapterEntry* entry = FindAdapter(id);
  if (entry == nullptr) {
    return NopaSetLastError(NopaErrorAdapterNotFound, "NopaLoadAdapter: Could not find adapter \"%s\"",
                            id != nullptr ? id : "");
  }
  // The enabled flag is checked on every call, including for an adapter that is already loaded.
  if (!entry->enabled) {
    return NopaSetLastError(NopaErrorAdapterDisabled,
                            "NopaLoadAdapter: Adapter \"%s\" has been disabled in its config file", entry->id);
  }
  // An adapter that is already loaded skips the library, binding, version and property steps; a
  // repeat call can only initialize it.
  bool fromScratch = !entry->loaded;
  if (fromScratch) {
    int result = LoadFromScratch(entry);
    if (result == -1) return FailLoad(entry);
    // Other nonzero codes (52003, 52011) come from paths that have already unloaded the libraries.
    if (result != 0) return result;
  }
  if (initialize) {
    // This clears any error left by SendProperties, so a refused property does not show in the
    // result.
    ClearLastError();
    if (!entry->initialized) {
      // Asking to initialize an adapter without InitializeAdapter unloads it through FailLoad,
      // even when an earlier call had loaded it.
      if (entry->entry.InitializeAdapter == nullptr) return FailLoad(entry);
      int result = baselib::inWorkDir(entry, [&] { return entry->entry.InitializeAdapter(); });
      if (result != 0) {
        ComposeAdapterError(entry->id, "InitializeAdapter");
        return FailLoad(entry);
      }
      entry->initialized = 1;
      // A Java adapter takes its properties once its class is initialized.
      if (fromScratch && entry->isJava) SendProperties(entry);
    }
  }
  // loaded is set only once every requested step has succeeded.
  entry->loaded = 1;
  ClearLastError();
  return 0;
}
