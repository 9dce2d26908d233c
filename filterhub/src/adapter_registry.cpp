// The process-wide table of registered adapters, in priority order: lower
// values first, equal priorities in registration order.
#include <initializer_list>

#include "adapter_entry.h"
#include "baselib/memory.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"
#include "plugincore/entry_table.h"
#include "plugincore/owned_strings.h"

namespace filterhub {
namespace {

// The process-wide table of entry pointers, in priority order. It has no lock, matching the API's
// one-thread rule.
plugincore::EntryTable<AdapterEntry> g_table;

// Frees only memory. The libraries must already be unloaded, as UnregisterAllAdapters does before
// calling it; the failure path of RegisterAdapter frees a new entry that has never loaded one.
void FreeEntry(AdapterEntry* entry) {
  plugincore::FreeProperties(&entry->properties, &entry->propertyCount, &AdapterProperty::key, &AdapterProperty::value);
  for (char** field : {&entry->id, &entry->label, &entry->manufacturer, &entry->dotNetAssembly, &entry->dotNetClass,
                       &entry->javaVM, &entry->javaJarDir, &entry->javaLibDir, &entry->javaClassPath, &entry->javaClass,
                       &entry->infoLib, &entry->convLib, &entry->workDir}) {
    KvoMemFree(*field);
    *field = nullptr;
  }
  KvoMemFree(entry->heldTail);
  KvoMemFree(entry);
}

}  // namespace

bool AddAdapterProperty(AdapterEntry* entry, const char* key, const char* value) {
  return plugincore::AppendProperty(&entry->properties, &entry->propertyCount, &AdapterProperty::key,
                                    &AdapterProperty::value, key, value);
}

AdapterEntry* RegisterAdapter(const AdapterRegistration& registration) {
  // An empty id is refused just like a null one, with 52001.
  if (registration.id == nullptr || registration.id[0] == '\0') {
    NopaSetLastError(NopaErrorInvalidArgument, "Cannot register an adapter without an id.");
    return nullptr;
  }
  auto* entry = static_cast<AdapterEntry*>(KvoMemAlloc(sizeof(AdapterEntry)));
  bool ok = entry != nullptr;
  if (ok) {
    // Sources pair with fields by position. The seven .NET and Java strings start empty, so no
    // string field is ever null after registration.
    const char* sources[] = {registration.id,
                             registration.label,
                             registration.manufacturer,
                             registration.infoLib,
                             registration.convLib,
                             registration.workDir,
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             ""};
    char** fields[] = {&entry->id,       &entry->label,      &entry->manufacturer,   &entry->infoLib,
                       &entry->convLib,  &entry->workDir,    &entry->dotNetAssembly, &entry->dotNetClass,
                       &entry->javaVM,   &entry->javaJarDir, &entry->javaLibDir,     &entry->javaClassPath,
                       &entry->javaClass};
    // Copying stops at the first string that cannot be copied.
    for (size_t i = 0; ok && i < sizeof(fields) / sizeof(fields[0]); ++i) ok = AssignString(fields[i], sources[i]);
    entry->priority = registration.priority;
    entry->enabled = 1;
    // A new entry starts enabled and in UTF-8 mode, so NopaSetConversionCallback routes output
    // through the chunk wrapper until another encoding is set.
    entry->utf8 = 1;
  }
  if (ok) {
    // Lower priorities first; equal ones in registration order.
    int position = g_table.count();
    // The entry goes before the first entry with a strictly higher priority. With priorities 1, 5,
    // 5, 9, a new 5 lands at position 3, after both 5s and before the 9.
    for (int i = 0; i < g_table.count(); ++i) {
      if (g_table.at(i)->priority > entry->priority) {
        position = i;
        break;
      }
    }
    ok = g_table.insert(position, entry);
  }
  // A failed allocation, string copy or insert frees the partial entry and reports 52999.
  if (!ok) {
    if (entry != nullptr) FreeEntry(entry);
    NopaSetLastError(NopaErrorUnknown, "Cannot register adapter \"%s\": out of memory.", registration.id);
    return nullptr;
  }
  return entry;
}

AdapterEntry* FindAdapter(const char* id) {
  return g_table.find(&AdapterEntry::id, id);
}

AdapterEntry* LookupAdapter(const char* id) {
  AdapterEntry* entry = FindAdapter(id);
  if (entry == nullptr) NopaSetLastError(NopaErrorAdapterNotFound, "Cannot find adapter \"%s\"", id ? id : "");
  return entry;
}

int AdapterCount() {
  return g_table.count();
}

AdapterEntry* AdapterAt(int index) {
  return g_table.at(index);
}

// The conversion library is unloaded before the info library. Clearing the entry points makes
// later null checks fail; initialized is left for the caller to reset.
void UnloadAdapterLibraries(AdapterEntry* entry) {
  if (entry->convLibrary != nullptr) UnloadDynLib(entry->convLibrary);
  if (entry->infoLibrary != nullptr) UnloadDynLib(entry->infoLibrary);
  entry->convLibrary = nullptr;
  entry->infoLibrary = nullptr;
  entry->entry = AdapterEntryPoints{};
  entry->loaded = 0;
}

void UnregisterAllAdapters() {
  // Entries come off from the end, so higher priorities go first. An initialized adapter is
  // uninitialized before its libraries go, and its result is ignored.
  while (AdapterEntry* entry = g_table.popLast()) {
    if (entry->initialized) {
      if (entry->entry.UninitializeAdapter != nullptr) entry->entry.UninitializeAdapter();
      entry->initialized = 0;
    }
    UnloadAdapterLibraries(entry);
    FreeEntry(entry);
  }
  // Frees the table itself once it is empty.
  g_table.release();
}

}  // namespace filterhub
