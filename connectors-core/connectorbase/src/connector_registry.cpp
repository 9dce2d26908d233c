// The process-wide tables of registered connectors and data sources, both in
// registration order.
#include <initializer_list>

#include "baselib/memory.h"
#include "framework_state.h"
#include "plugincore/entry_table.h"
#include "plugincore/owned_strings.h"

namespace connectorbase {
namespace {

// Both tables keep registration order. UnregisterAll empties them from the last entry back to the
// first.
plugincore::EntryTable<ConnectorEntry> g_connectors;
plugincore::EntryTable<DataSourceEntry, 10> g_sources;

// The one list of every string field a ConnectorEntry owns. RegisterConnector uses it to start
// each field as an empty copy, and FreeEntry uses it to free each one, so a new string field must
// be listed here or it is neither set nor freed.
template <typename Apply>
void ForEachString(ConnectorEntry* e, Apply apply) {
  for (char** field :
       {&e->id, &e->label, &e->manufacturer, &e->dotNetAssembly, &e->dotNetClass, &e->javaVM, &e->javaJarDir,
        &e->javaLibDir, &e->javaClassPath, &e->javaClass, &e->connectorLib, &e->workDir}) {
    apply(field);
  }
}

// Frees only memory. The library and the data-source list are left to the caller, as UnregisterAll
// does.
void FreeEntry(ConnectorEntry* entry) {
  plugincore::FreeProperties(&entry->properties, &entry->propertyCount, &ConnectorProperty::name,
                             &ConnectorProperty::value);
  ForEachString(entry, [](char** field) { KvoMemFree(*field); });
  KvoMemFree(entry);
}

}  // namespace

bool AddConnectorProperty(ConnectorEntry* entry, const char* name, const char* value) {
  return plugincore::AppendProperty(&entry->properties, &entry->propertyCount, &ConnectorProperty::name,
                                    &ConnectorProperty::value, name, value);
}

ConnectorEntry* RegisterConnector(const ConnectorRegistration& registration) {
  if (registration.id == nullptr || registration.id[0] == '\0') {
    VyrSetLastError(VyrErrorNoConnectorId, "Cannot register a connector without an id.");
    return nullptr;
  }
  auto* entry = static_cast<ConnectorEntry*>(KvoMemAlloc(sizeof(ConnectorEntry)));
  bool ok = entry != nullptr;
  if (ok) {
    // Each field gets an empty copy first, so FreeEntry can run after any later failure. Fields
    // the registration does not supply, such as the .NET and Java ones, then hold "" rather than
    // null.
    ForEachString(entry, [&](char** field) { ok = ok && AssignString(field, ""); });
    ok = ok && AssignString(&entry->id, registration.id) && AssignString(&entry->label, registration.label) &&
         AssignString(&entry->manufacturer, registration.manufacturer) &&
         AssignString(&entry->connectorLib, registration.connectorLib) &&
         AssignString(&entry->workDir, registration.workDir);
  }
  // The entry is appended only when every copy succeeded. Any failure frees it and reports out of
  // memory under the given id.
  ok = ok && g_connectors.append(entry);
  if (!ok) {
    if (entry != nullptr) FreeEntry(entry);
    VyrSetLastError(VyrErrorUnknown, "Cannot register connector \"%s\": out of memory.", registration.id);
    return nullptr;
  }
  ClearLastError();
  return entry;
}

ConnectorEntry* FindConnector(const char* id) {
  return g_connectors.find(&ConnectorEntry::id, id);
}

int ConnectorCount() {
  return g_connectors.count();
}

ConnectorEntry* ConnectorAt(int index) {
  return g_connectors.at(index);
}

// The table keeps registration order, but each connector's list takes new sources at its head, so
// that list runs newest first. source->connector must be set before the call.
bool AddDataSource(DataSourceEntry* source) {
  if (!g_sources.append(source)) return false;
  source->next = source->connector->dataSources;
  source->connector->dataSources = source;
  return true;
}

DataSourceEntry* FindDataSource(const char* name) {
  return g_sources.find(&DataSourceEntry::name, name);
}

int DataSourceCount() {
  return g_sources.count();
}

DataSourceEntry* DataSourceAt(int index) {
  return g_sources.at(index);
}

// Neither table nor connector list is touched. Use this only on a source that was never added, or
// during teardown.
void FreeDataSource(DataSourceEntry* source) {
  for (VyrProperty* property = source->properties; property != nullptr;) {
    VyrProperty* next = property->next;
    KvoMemFree(property->name);
    KvoMemFree(property->value);
    KvoMemFree(property);
    property = next;
  }
  KvoMemFree(source->name);
  KvoMemFree(source);
}

// Entry points and the loaded flag are reset in both branches, so the next VyrLoadConnector starts
// from scratch.
bool UnloadConnectorLibrary(ConnectorEntry* entry) {
  bool unloaded = true;
  if (entry->library != nullptr) {
    if (entry->openConnections > 0) {
      // Its code may still run behind an open connection (a monitor thread):
      // the handle record goes, the mapping stays.
      LogToCallback(3, 0, "Connector \"%s\" has %d open connection(s); its library stays loaded", entry->id,
                    entry->openConnections);
      ReleaseDynLibHandle(entry->library);
      unloaded = false;
    } else {
      UnloadDynLib(entry->library);
    }
  }
  entry->library = nullptr;
  entry->entry = ConnectorEntryPoints{};
  entry->loaded = 0;
  return unloaded;
}

void UnregisterAll() {
  // Data sources first: none may outlive the connector it points at.
  while (DataSourceEntry* source = g_sources.popLast()) FreeDataSource(source);
  g_sources.release();
  while (ConnectorEntry* entry = g_connectors.popLast()) {
    // The sources this list pointed at were freed by the loop above.
    entry->dataSources = nullptr;
    UnloadConnectorLibrary(entry);
    FreeEntry(entry);
  }
  g_connectors.release();
}

}  // namespace connectorbase
