// VyrLoadConnector: loads a connector library, binds the contract, runs the
// Java or .NET hook, sends the section's properties and, on request,
// initializes the connector.
#include "baselib/dynlib.h"
#include "baselib_internal/workdir_switch.h"
#include "framework_state.h"
#include "plugincore/plugin_library.h"

namespace connectorbase {
namespace {

constexpr int kSystemTextSize = 512;

int SetLibraryLoadError(const ConnectorEntry* entry, const char* reason) {
  return VyrSetLastError(VyrErrorLibraryLoad, "Could not load %s connector library %s. %s", entry->id,
                         entry->connectorLib, reason);
}

// Loads ConnectorLib, retrying the file of that name beside the running
// program when the configured directory does not hold it.
bool LoadLibrary(ConnectorEntry* entry) {
  if (entry->connectorLib[0] == '\0') {
    SetLibraryLoadError(entry, "No connector library is configured.");
    return false;
  }
  LogToCallback(5, 0, "VyrLoadConnector: Loading \"%s\"", entry->connectorLib);
  char reason[kSystemTextSize] = "";
  entry->library = plugincore::LoadPluginLibrary(entry->connectorLib, reason, sizeof(reason));
  bool loaded = entry->library != nullptr;
  if (!loaded) SetLibraryLoadError(entry, reason);
  return loaded;
}

// Optional exports first, then the required ones in the contract's order; the
// first missing required export stops the binding.
bool BindEntryPoints(ConnectorEntry* entry) {
  ConnectorEntryPoints& e = entry->entry;
  plugincore::BindExport(entry->library, "InitializeConnector", &e.InitializeConnector);
  plugincore::BindExport(entry->library, "UninitializeConnector", &e.UninitializeConnector);
  plugincore::BindExport(entry->library, "SetConnectorProperty", &e.SetConnectorProperty);
  plugincore::BindExport(entry->library, "DescribeProperty", &e.DescribeProperty);
  plugincore::BindExport(entry->library, "SetLogCallback", &e.SetLogCallback);
  const char* missing = nullptr;
  auto require = [&](const char* name, auto* slot) {
    if (missing == nullptr && !plugincore::BindExport(entry->library, name, slot)) missing = name;
  };
  require("GetLastConnectorError", &e.GetLastConnectorError);
  require("Connect", &e.Connect);
  require("Disconnect", &e.Disconnect);
  require("FirstItem", &e.FirstItem);
  require("NextItem", &e.NextItem);
  require("CheckItem", &e.CheckItem);
  require("LoadItem", &e.LoadItem);
  if (entry->isDotNet) require("LoadDotnetConnector", &e.LoadDotnetConnector);
  if (entry->isJava) require("LoadJavaConnector", &e.LoadJavaConnector);
  if (missing == nullptr) return true;
  char reason[kSystemTextSize] = "";
  GetDynLoadError(reason, sizeof(reason));
  VyrSetLastError(VyrErrorFunctionLoad, "Could not load function %s from the %s connector. %s", missing, entry->id,
                  reason);
  return false;
}

void PassLogSink(ConnectorEntry* entry) {
  HostLogSink sink = CurrentLogSink();
  if (entry->entry.SetLogCallback != nullptr && sink.callback != nullptr) {
    baselib::inWorkDir(entry, [&] { return entry->entry.SetLogCallback(sink.callback, sink.level, sink.user); });
  }
}

// Each entry of the connector's section, through the same door as every
// other property (so the registry's login never reaches the connector).
void SendProperties(ConnectorEntry* entry) {
  for (int i = 0; i < entry->propertyCount; ++i) {
    VyrSetConnectorProperty(entry->id, entry->properties[i].name, entry->properties[i].value);
  }
}

// Steps of a load from scratch: true when loaded, bound and hooked.
bool LoadFromScratch(ConnectorEntry* entry) {
  if (!LoadLibrary(entry)) return false;
  bool bound = BindEntryPoints(entry);
  PassLogSink(entry);
  if (!bound) return false;
  if (entry->isDotNet) {
    int result = baselib::inWorkDir(
        entry, [&] { return entry->entry.LoadDotnetConnector(entry->dotNetAssembly, entry->dotNetClass); });
    if (result != 0) {
      ComposeConnectorError(entry->id, "LoadDotnetConnector");
      LogToCallback(2, result, "VyrLoadConnector: Failed to initialize .NET assembly for connector \"%s\"", entry->id);
      return false;
    }
  }
  if (entry->isJava) {
    int result = baselib::inWorkDir(entry, [&] {
      return entry->entry.LoadJavaConnector(entry->javaVM, entry->javaJarDir, entry->javaLibDir, entry->javaClassPath,
                                            entry->javaClass);
    });
    if (result != 0) {
      ComposeConnectorError(entry->id, "LoadJavaConnector");
      LogToCallback(2, result, "VyrLoadConnector: Failed to initialize Java class for connector \"%s\"", entry->id);
      return false;
    }
  } else {
    SendProperties(entry);
  }
  return true;
}

int FailLoad(ConnectorEntry* entry) {
  entry->initialized = 0;
  // A connection still open keeps the library: its handles point into it.
  if (entry->openConnections == 0) {
    UnloadConnectorLibrary(entry);
  }
  int code = LastErrorCode();
  if (code != 0) return code;
  return VyrSetLastError(VyrErrorFunctionLoad, "VyrLoadConnector: Failed to initialize connector \"%s\"", entry->id);
}

}  // namespace
}  // namespace connectorbase

using namespace connectorbase;

KVO_API int VyrLoadConnector(const char* id, int initialize) {
  LogToCallback(5, 0, "VyrLoadConnector id=\"%s\"", id != nullptr ? id : "");
  ClearLastError();
  ConnectorEntry* entry = FindConnector(id);
  if (entry == nullptr) {
    return VyrSetLastError(VyrErrorNotFound, "VyrLoadConnector: Could not find connector \"%s\"",
                           id != nullptr ? id : "");
  }
  if (!entry->enabled) {
    return VyrSetLastError(VyrErrorConnectorDisabled,
                           "VyrLoadConnector: Connector \"%s\" has been disabled in its config file", entry->id);
  }
  bool fromScratch = !entry->loaded;
  if (fromScratch && !LoadFromScratch(entry)) return FailLoad(entry);
  entry->loaded = 1;
  if (initialize) {
    ClearLastError();
    int result = 0;
    if (!entry->initialized) {
      if (entry->entry.InitializeConnector == nullptr) {
        result = VyrErrorNotSupported;
      } else {
        result = baselib::inWorkDir(entry, [&] { return entry->entry.InitializeConnector(); });
        if (result == 0) {
          entry->initialized = 1;
        } else {
          result = ComposeConnectorError(entry->id, "InitializeConnector");
        }
      }
    }
    PassLogSink(entry);
    if (result != 0) return FailLoad(entry);
    // A Java connector takes its properties once its class is initialized.
    if (fromScratch && entry->isJava) SendProperties(entry);
  }
  ClearLastError();
  return 0;
}
