// The process-wide tables of registered connectors and data sources, both in
// registration order.
#include <string.h>

#include <initializer_list>

#include "baselib/memory.h"
#include "baselib/strings.h"
#include "framework_state.h"

namespace connectorbase {
namespace {

constexpr int kConnectorGrowBy = 16;
constexpr int kDataSourceGrowBy = 10;

ConnectorEntry** g_connectors = nullptr;
int g_connectorCount = 0;
int g_connectorCapacity = 0;

DataSourceEntry** g_sources = nullptr;
int g_sourceCount = 0;
int g_sourceCapacity = 0;

template <typename T>
bool Grow(T*** table, int* capacity, int by) {
  auto* grown = static_cast<T**>(KvoMemRealloc(*table, sizeof(T*) * static_cast<size_t>(*capacity + by)));
  if (grown == nullptr) return false;
  memset(grown + *capacity, 0, sizeof(T*) * static_cast<size_t>(by));
  *table = grown;
  *capacity += by;
  return true;
}

template <typename Apply>
void ForEachString(ConnectorEntry* e, Apply apply) {
  for (char** field : {&e->id, &e->label, &e->manufacturer, &e->dotNetAssembly, &e->dotNetClass, &e->javaVM,
                       &e->javaJarDir, &e->javaLibDir, &e->javaClassPath, &e->javaClass, &e->connectorLib,
                       &e->workDir}) {
    apply(field);
  }
}

void FreeEntry(ConnectorEntry* entry) {
  for (int i = 0; i < entry->propertyCount; ++i) {
    KvoMemFree(entry->properties[i].name);
    KvoMemFree(entry->properties[i].value);
  }
  KvoMemFree(entry->properties);
  ForEachString(entry, [](char** field) { KvoMemFree(*field); });
  KvoMemFree(entry);
}

}  // namespace

bool AssignString(char** field, const char* value) {
  char* copy = KvoStrDup(value != nullptr ? value : "");
  if (copy == nullptr) return false;
  KvoMemFree(*field);
  *field = copy;
  return true;
}

bool AddConnectorProperty(ConnectorEntry* entry, const char* name, const char* value) {
  auto* list = static_cast<ConnectorProperty*>(
      KvoMemRealloc(entry->properties, sizeof(ConnectorProperty) * static_cast<size_t>(entry->propertyCount + 1)));
  if (list == nullptr) return false;
  entry->properties = list;
  ConnectorProperty& property = list[entry->propertyCount];
  property.name = KvoStrDup(name != nullptr ? name : "");
  property.value = KvoStrDup(value != nullptr ? value : "");
  if (property.name == nullptr || property.value == nullptr) {
    KvoMemFree(property.name);
    KvoMemFree(property.value);
    return false;
  }
  ++entry->propertyCount;
  return true;
}

ConnectorEntry* RegisterConnector(const ConnectorRegistration& registration) {
  if (registration.id == nullptr || registration.id[0] == '\0') {
    VyrSetLastError(VyrErrorNoConnectorId, "Cannot register a connector without an id.");
    return nullptr;
  }
  auto* entry = static_cast<ConnectorEntry*>(KvoMemAlloc(sizeof(ConnectorEntry)));
  bool ok = entry != nullptr;
  if (ok) {
    ForEachString(entry, [&](char** field) { ok = ok && AssignString(field, ""); });
    ok = ok && AssignString(&entry->id, registration.id) && AssignString(&entry->label, registration.label) &&
         AssignString(&entry->manufacturer, registration.manufacturer) &&
         AssignString(&entry->connectorLib, registration.connectorLib) &&
         AssignString(&entry->workDir, registration.workDir);
  }
  if (ok && g_connectorCount + 1 > g_connectorCapacity) {
    ok = Grow(&g_connectors, &g_connectorCapacity, kConnectorGrowBy);
  }
  if (!ok) {
    if (entry != nullptr) FreeEntry(entry);
    VyrSetLastError(VyrErrorUnknown, "Cannot register connector \"%s\": out of memory.", registration.id);
    return nullptr;
  }
  g_connectors[g_connectorCount++] = entry;
  ClearLastError();
  return entry;
}

ConnectorEntry* FindConnector(const char* id) {
  if (id == nullptr) return nullptr;
  for (int i = 0; i < g_connectorCount; ++i) {
    if (KvoStrNoCaseEquals(g_connectors[i]->id, id)) return g_connectors[i];
  }
  return nullptr;
}

int ConnectorCount() { return g_connectorCount; }

ConnectorEntry* ConnectorAt(int index) {
  return index >= 0 && index < g_connectorCount ? g_connectors[index] : nullptr;
}

bool AddDataSource(DataSourceEntry* source) {
  if (g_sourceCount + 1 >= g_sourceCapacity && !Grow(&g_sources, &g_sourceCapacity, kDataSourceGrowBy)) {
    return false;
  }
  g_sources[g_sourceCount++] = source;
  source->next = source->connector->dataSources;
  source->connector->dataSources = source;
  return true;
}

DataSourceEntry* FindDataSource(const char* name) {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < g_sourceCount; ++i) {
    if (KvoStrNoCaseEquals(g_sources[i]->name, name)) return g_sources[i];
  }
  return nullptr;
}

int DataSourceCount() { return g_sourceCount; }

DataSourceEntry* DataSourceAt(int index) { return index >= 0 && index < g_sourceCount ? g_sources[index] : nullptr; }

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
  while (g_sourceCount > 0) {
    DataSourceEntry* source = g_sources[--g_sourceCount];
    g_sources[g_sourceCount] = nullptr;
    FreeDataSource(source);
  }
  KvoMemFree(g_sources);
  g_sources = nullptr;
  g_sourceCapacity = 0;
  while (g_connectorCount > 0) {
    ConnectorEntry* entry = g_connectors[--g_connectorCount];
    g_connectors[g_connectorCount] = nullptr;
    entry->dataSources = nullptr;
    UnloadConnectorLibrary(entry);
    FreeEntry(entry);
  }
  KvoMemFree(g_connectors);
  g_connectors = nullptr;
  g_connectorCapacity = 0;
}

}  // namespace connectorbase
