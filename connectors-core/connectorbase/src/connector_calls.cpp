// The calls through which a host drives one connector: each finds the entry,
// clears the last error, runs the connector inside its working directory and
// turns a connector failure into the framework's last error.
#include "baselib/strings.h"
#include "baselib_internal/workdir_switch.h"
#include "framework_state.h"

namespace connectorbase {
namespace {

// Bytes for a connector's error text; the contract promises at most size-1 bytes and a NUL.
constexpr int kConnectorTextSize = 512;

// On a miss the last error becomes 3005 and null comes back; the last error is not cleared first.
ConnectorEntry* EntryForCall(const char* id) {
  ConnectorEntry* entry = FindConnector(id);
  if (entry == nullptr) VyrSetLastError(VyrErrorUnknownConnector, "Could not find specified connector.");
  return entry;
}

// A registered connector that is not loaded has no entry points to call.
bool RequireLoaded(ConnectorEntry* entry) {
  if (entry->loaded) return true;
  VyrSetLastError(VyrErrorNotSupported, "Connector \"%s\" is not loaded.", entry->id);
  return false;
}

// The common start of a call into a loaded connector: its entry with the last
// error cleared, or null.
ConnectorEntry* BeginCall(const char* id, bool* unknown) {
  // Lookup comes before clearing, so an unknown id keeps its 3005 error, and clearing comes before
  // RequireLoaded, so the 3007 it sets survives; *unknown tells the two nulls apart.
  ConnectorEntry* entry = EntryForCall(id);
  *unknown = entry == nullptr;
  if (entry == nullptr) return nullptr;
  ClearLastError();
  return RequireLoaded(entry) ? entry : nullptr;
}

}  // namespace

bool IsRegistryLoginName(const char* name) {
  // Case-insensitive match of the two login names; a null name never matches.
  return name != nullptr && (KvoStrNoCaseEquals(name, "RegistryUser") || KvoStrNoCaseEquals(name, "RegistryPass"));
}

// Looks the entry up again by id; when it is missing or lacks GetLastConnectorError, code 0 and an
// empty text go to SetCallError, whose result the caller returns as its own.
int ComposeConnectorError(const char* id, const char* exportName) {
  ClearLastError();
  int connectorCode = 0;
  char connectorText[kConnectorTextSize] = "";
  ConnectorEntry* entry = FindConnector(id);
  if (entry != nullptr && entry->entry.GetLastConnectorError != nullptr) {
    connectorCode = baselib::inWorkDir(
        entry, [&] { return entry->entry.GetLastConnectorError(connectorText, kConnectorTextSize); });
    // Terminated here too, in case the connector filled all 512 bytes.
    connectorText[kConnectorTextSize - 1] = '\0';
  }
  return SetCallError(id, exportName, connectorCode, connectorText);
}

}  // namespace connectorbase

using namespace connectorbase;

KVO_API int VyrInitializeConnector(const char* id) {
  bool unknown = false;
  ConnectorEntry* entry = BeginCall(id, &unknown);
  // An unknown id answers 3005, a connector that is not loaded 3007.
  if (entry == nullptr) return unknown ? VyrErrorUnknownConnector : VyrErrorNotSupported;
  // Already initialized: the connector is not called a second time.
  if (entry->initialized) return 0;
  if (entry->entry.InitializeConnector == nullptr) return VyrErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.InitializeConnector(); });
  if (result != 0) return ComposeConnectorError(entry->id, "InitializeConnector");
  entry->initialized = 1;
  return 0;
}

KVO_API int VyrUninitializeConnector(const char* id) {
  ConnectorEntry* entry = EntryForCall(id);
  if (entry == nullptr) return VyrErrorUnknownConnector;
  ClearLastError();
  if (!entry->initialized) return 0;
  // Cleared before the call, so even a missing or failing UninitializeConnector leaves the entry
  // marked uninitialized.
  entry->initialized = 0;
  if (entry->entry.UninitializeConnector == nullptr) return VyrErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.UninitializeConnector(); });
  return result != 0 ? ComposeConnectorError(entry->id, "UninitializeConnector") : 0;
}

KVO_API int VyrSetConnectorProperty(const char* id, const char* name, const char* value) {
  ConnectorEntry* entry = EntryForCall(id);
  if (entry == nullptr) return VyrErrorUnknownConnector;
  ClearLastError();
  // The registry's login is the framework's own: never handed to a connector.
  if (IsRegistryLoginName(name)) return VyrErrorNotSupported;
  // No loaded check here: the entry points are null while the connector is not loaded, so this
  // gives 3007.
  if (entry->entry.SetConnectorProperty == nullptr) return VyrErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.SetConnectorProperty(name, value); });
  return result != 0 ? ComposeConnectorError(entry->id, "SetConnectorProperty") : 0;
}

KVO_API int VyrDescribeProperty(const char* id, int index, char* name, int nameSize, char* example, int exampleSize,
                                int* flag, char* description, int descriptionSize) {
  ConnectorEntry* entry = EntryForCall(id);
  if (entry == nullptr) return VyrErrorUnknownConnector;
  ClearLastError();
  if (entry->entry.DescribeProperty == nullptr) return VyrErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] {
    return entry->entry.DescribeProperty(index, name, nameSize, example, exampleSize, flag, description,
                                         descriptionSize);
  });
  return result != 0 ? ComposeConnectorError(entry->id, "DescribeProperty") : 0;
}

KVO_API ConnectionHandle VyrConnect(const char* id, int monitor) {
  bool unknown = false;
  ConnectorEntry* entry = BeginCall(id, &unknown);
  if (entry == nullptr) return nullptr;
  ConnectionHandle connection = baselib::inWorkDir(entry, [&] { return entry->entry.Connect(monitor); });
  if (connection == nullptr) {
    ComposeConnectorError(entry->id, "Connect");
  } else {
    // Counts only successful connects; a failed Connect records the connector's error and returns
    // null.
    ++entry->openConnections;
  }
  return connection;
}

KVO_API int VyrDisconnect(const char* id, ConnectionHandle connection) {
  bool unknown = false;
  ConnectorEntry* entry = BeginCall(id, &unknown);
  if (entry == nullptr) return unknown ? VyrErrorUnknownConnector : VyrErrorNotSupported;
  // The connector's own code is returned; a failed disconnect does not compose a last error.
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.Disconnect(connection); });
  // The handle is released whatever the connector answers.
  if (entry->openConnections > 0) --entry->openConnections;
  return result;
}

KVO_API VyrImportItem* VyrFirstItem(const char* id, ConnectionHandle connection) {
  bool unknown = false;
  ConnectorEntry* entry = BeginCall(id, &unknown);
  if (entry == nullptr) return nullptr;
  VyrImportItem* item = baselib::inWorkDir(entry, [&] { return entry->entry.FirstItem(connection); });
  if (item != nullptr) return item;
  // A monitor stopped by a requested break while it waited for its first
  // change has not failed.
  if (VyrCheckBreak() != 0) {
    char text[kConnectorTextSize] = "";
    // Asked directly rather than through ComposeConnectorError, so a break-stopped monitor
    // reporting 0 or 3002 leaves the last error clear.
    int code = baselib::inWorkDir(entry, [&] { return entry->entry.GetLastConnectorError(text, kConnectorTextSize); });
    if (code == 0 || code == VyrErrorNotFound) return nullptr;
  }
  // Any other empty first result is a connector failure.
  ComposeConnectorError(entry->id, "FirstItem");
  return nullptr;
}

KVO_API VyrImportItem* VyrNextItem(const char* id, ConnectionHandle connection) {
  bool unknown = false;
  ConnectorEntry* entry = BeginCall(id, &unknown);
  if (entry == nullptr) return nullptr;
  VyrImportItem* item = baselib::inWorkDir(entry, [&] { return entry->entry.NextItem(connection); });
  if (item != nullptr) return item;
  char text[kConnectorTextSize] = "";
  int code = baselib::inWorkDir(entry, [&] { return entry->entry.GetLastConnectorError(text, kConnectorTextSize); });
  // 3002 after NextItem is the normal end of the items: logged at level 4, not an error.
  if (code == VyrErrorNotFound) {
    LogToCallback(4, VyrErrorNotFound, "%s.%s: No more items found", entry->id, "NextItem");
  } else if (code != 0) {
    ComposeConnectorError(entry->id, "NextItem");
  }
  return nullptr;
}

KVO_API int VyrCheckItem(const char* id, ConnectionHandle connection, VyrImportItem* stored) {
  bool unknown = false;
  ConnectorEntry* entry = BeginCall(id, &unknown);
  // -1 for an unknown connector lies outside the check results 0 to 2.
  if (entry == nullptr) return unknown ? -1 : VyrErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.CheckItem(connection, stored); });
  // 0, 1 and 2 pass through; anything above 2 is an error code, composed into the last error and
  // still returned. Example: a connector answering 3002 yields 3002 to the caller with the last
  // error set.
  if (result > VYR_CHECK_GONE) ComposeConnectorError(entry->id, "CheckItem");
  return result;
}

KVO_API int VyrLoadItem(const char* id, ConnectionHandle connection, VyrImportItem* item) {
  bool unknown = false;
  ConnectorEntry* entry = BeginCall(id, &unknown);
  // As in VyrCheckItem: -1 for an unknown connector, 3007 when it is not loaded.
  if (entry == nullptr) return unknown ? -1 : VyrErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.LoadItem(connection, item); });
  // The connector's nonzero code is returned as it is; the composed error only fills the last
  // error.
  if (result != 0) ComposeConnectorError(entry->id, "LoadItem");
  return result;
}
