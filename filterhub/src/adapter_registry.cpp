// The process-wide table of registered adapters, in priority order: lower
// values first, equal priorities in registration order.
#include <string.h>

#include "adapter_entry.h"
#include "baselib/memory.h"
#include "baselib/strings.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"

namespace filterhub {
namespace {

constexpr int kGrowBy = 16;

AdapterEntry** g_table = nullptr;
int g_count = 0;
int g_capacity = 0;

bool GrowTable() {
  int capacity = g_capacity + kGrowBy;
  auto* table = static_cast<AdapterEntry**>(KvoMemRealloc(g_table, sizeof(AdapterEntry*) * capacity));
  if (table == nullptr) return false;
  memset(table + g_capacity, 0, sizeof(AdapterEntry*) * kGrowBy);
  g_table = table;
  g_capacity = capacity;
  return true;
}

void FreeString(char** field) {
  KvoMemFree(*field);
  *field = nullptr;
}

void FreeEntry(AdapterEntry* entry) {
  for (int i = 0; i < entry->propertyCount; ++i) {
    KvoMemFree(entry->properties[i].key);
    KvoMemFree(entry->properties[i].value);
  }
  KvoMemFree(entry->properties);
  char** strings[] = {&entry->id,         &entry->label,     &entry->manufacturer,  &entry->dotNetAssembly,
                      &entry->dotNetClass, &entry->javaVM,    &entry->javaJarDir,    &entry->javaLibDir,
                      &entry->javaClassPath, &entry->javaClass, &entry->infoLib,     &entry->convLib,
                      &entry->workDir};
  for (char** field : strings) FreeString(field);
  KvoMemFree(entry->heldTail);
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

bool AddAdapterProperty(AdapterEntry* entry, const char* key, const char* value) {
  auto* list = static_cast<AdapterProperty*>(
      KvoMemRealloc(entry->properties, sizeof(AdapterProperty) * (entry->propertyCount + 1)));
  if (list == nullptr) return false;
  entry->properties = list;
  AdapterProperty& property = list[entry->propertyCount];
  property.key = KvoStrDup(key != nullptr ? key : "");
  property.value = KvoStrDup(value != nullptr ? value : "");
  if (property.key == nullptr || property.value == nullptr) {
    KvoMemFree(property.key);
    KvoMemFree(property.value);
    return false;
  }
  ++entry->propertyCount;
  return true;
}

AdapterEntry* RegisterAdapter(const AdapterRegistration& registration) {
  if (registration.id == nullptr || registration.id[0] == '\0') {
    NopaSetLastError(NopaErrorInvalidArgument, "Cannot register an adapter without an id.");
    return nullptr;
  }
  auto* entry = static_cast<AdapterEntry*>(KvoMemAlloc(sizeof(AdapterEntry)));
  bool ok = entry != nullptr;
  if (ok) {
    const char* sources[] = {registration.id,      registration.label,   registration.manufacturer,
                             registration.infoLib, registration.convLib, registration.workDir,
                             "",                   "",                   "",
                             "",                   "",                   "",
                             ""};
    char** fields[] = {&entry->id,            &entry->label,      &entry->manufacturer, &entry->infoLib,
                       &entry->convLib,       &entry->workDir,    &entry->dotNetAssembly, &entry->dotNetClass,
                       &entry->javaVM,        &entry->javaJarDir, &entry->javaLibDir,   &entry->javaClassPath,
                       &entry->javaClass};
    for (size_t i = 0; ok && i < sizeof(fields) / sizeof(fields[0]); ++i) ok = AssignString(fields[i], sources[i]);
    entry->priority = registration.priority;
    entry->enabled = 1;
    entry->utf8 = 1;
  }
  if (ok && g_count == g_capacity) ok = GrowTable();
  if (!ok) {
    if (entry != nullptr) FreeEntry(entry);
    NopaSetLastError(NopaErrorUnknown, "Cannot register adapter \"%s\": out of memory.", registration.id);
    return nullptr;
  }
  int position = g_count;
  for (int i = 0; i < g_count; ++i) {
    if (g_table[i]->priority > entry->priority) {
      position = i;
      break;
    }
  }
  memmove(g_table + position + 1, g_table + position, sizeof(AdapterEntry*) * (g_count - position));
  g_table[position] = entry;
  ++g_count;
  return entry;
}

AdapterEntry* FindAdapter(const char* id) {
  if (id == nullptr) return nullptr;
  for (int i = 0; i < g_count; ++i) {
    if (KvoStrNoCaseEquals(g_table[i]->id, id)) return g_table[i];
  }
  return nullptr;
}

AdapterEntry* LookupAdapter(const char* id) {
  AdapterEntry* entry = FindAdapter(id);
  if (entry == nullptr) NopaSetLastError(NopaErrorAdapterNotFound, "Cannot find adapter \"%s\"", id ? id : "");
  return entry;
}

int AdapterCount() { return g_count; }

AdapterEntry* AdapterAt(int index) { return index >= 0 && index < g_count ? g_table[index] : nullptr; }

void UnloadAdapterLibraries(AdapterEntry* entry) {
  if (entry->convLibrary != nullptr) UnloadDynLib(entry->convLibrary);
  if (entry->infoLibrary != nullptr) UnloadDynLib(entry->infoLibrary);
  entry->convLibrary = nullptr;
  entry->infoLibrary = nullptr;
  entry->entry = AdapterEntryPoints{};
  entry->loaded = 0;
}

void UnregisterAllAdapters() {
  while (g_count > 0) {
    AdapterEntry* entry = g_table[--g_count];
    g_table[g_count] = nullptr;
    if (entry->initialized) {
      if (entry->entry.UninitializeAdapter != nullptr) entry->entry.UninitializeAdapter();
      entry->initialized = 0;
    }
    UnloadAdapterLibraries(entry);
    FreeEntry(entry);
  }
  KvoMemFree(g_table);
  g_table = nullptr;
  g_capacity = 0;
}

}  // namespace filterhub
