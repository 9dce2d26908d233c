// Lookups and listings over the connector and data-source tables.
#include <string.h>

#include "baselib/strings.h"
#include "framework_state.h"

namespace connectorbase {
namespace {

// Copies the name of entry *index and moves *index on by one only on success, so a caller loops
// from 0 until the result is nonzero. Every failure leaves both *index and the buffer untouched.
// For example, "dirwalk" has 7 characters: a size of 5 gives VyrErrorBufferTooSmall and a size of
// 8 copies it.
template <typename Entry>
int CopyName(int* index, char* buffer, uint64_t size, int count, Entry* (*at)(int), char* Entry::*name) {
  if (index == nullptr || buffer == nullptr) return VyrErrorInvalidArgument;
  if (*index < 0 || *index >= count) return VyrErrorNotFound;
  const char* text = at(*index)->*name;
  size_t length = strlen(text);
  // The test is >= rather than > because the NUL needs one byte as well.
  if (length >= size) return VyrErrorBufferTooSmall;
  memcpy(buffer, text, length + 1);
  ++*index;
  return 0;
}

// Length into *value and, with a buffer, the text with its NUL.
void AnswerText(const char* text, char* buffer, int* value) {
  // The buffer must hold length + 1 bytes. A caller first passes a null buffer to learn the
  // length, then allocates one more byte.
  size_t length = strlen(text);
  if (value != nullptr) *value = static_cast<int>(length);
  if (buffer != nullptr) memcpy(buffer, text, length + 1);
}

void AnswerFlag(int flag, char* buffer, int* value) {
  // A flag is answered only through *value. A buffer, if given, just receives an empty string so
  // it still reads as a string.
  if (value != nullptr) *value = flag;
  if (buffer != nullptr) buffer[0] = '\0';
}

const VyrProperty* FindProperty(const DataSourceEntry* source, const char* name) {
  // Walks the source's linked property list and returns the first match by KvoStrNoCaseEquals, or
  // null at the end.
  for (const VyrProperty* property = source->properties; property != nullptr; property = property->next) {
    if (KvoStrNoCaseEquals(property->name, name)) return property;
  }
  return nullptr;
}

}  // namespace
}  // namespace connectorbase

using namespace connectorbase;

KVO_API ConnectorEntry* VyrGetConnector(const char* id) {
  ConnectorEntry* entry = FindConnector(id);
  if (entry == nullptr) VyrSetLastError(VyrErrorNotFound, "Cannot find connector \"%s\"", id != nullptr ? id : "");
  return entry;
}

KVO_API DataSourceEntry* VyrGetDataSource(const char* name) {
  DataSourceEntry* source = FindDataSource(name);
  if (source == nullptr) {
    VyrSetLastError(VyrErrorNotFound, "Cannot find data source \"%s\"", name != nullptr ? name : "");
  }
  return source;
}

KVO_API int VyrEnumerateConnectors(int* index, char* buffer, uint64_t size) {
  return CopyName(index, buffer, size, ConnectorCount(), &ConnectorAt, &ConnectorEntry::id);
}

KVO_API int VyrEnumerateDataSources(int* index, char* buffer, uint64_t size) {
  return CopyName(index, buffer, size, DataSourceCount(), &DataSourceAt, &DataSourceEntry::name);
}

KVO_API int VyrDatasourceInfo(const char* name, int item, char* buffer, int* value) {
  DataSourceEntry* source = VyrGetDataSource(name);
  // An unknown name returns VyrErrorInvalidArgument, while the last error holds the
  // VyrErrorNotFound that VyrGetDataSource stored.
  if (source == nullptr) return VyrErrorInvalidArgument;
  const ConnectorEntry* connector = source->connector;
  switch (item) {
    case VYR_DSINFO_LABEL:
      AnswerText(connector->label, buffer, value);
      return 0;
    case VYR_DSINFO_MANUFACTURER:
      AnswerText(connector->manufacturer, buffer, value);
      return 0;
    case VYR_DSINFO_CONNECTOR_ENABLED:
      AnswerFlag(connector->enabled, buffer, value);
      return 0;
    case VYR_DSINFO_ENABLED:
      // A data source counts as enabled only when its connector is enabled too.
      AnswerFlag(source->enabled && connector->enabled ? 1 : 0, buffer, value);
      return 0;
    case VYR_DSINFO_LOCAL_STORE: {
      const VyrProperty* store = FindProperty(source, "LocalStore");
      // A missing LocalStore property gives -1 without touching the last error. The default case
      // behaves the same.
      if (store == nullptr) return -1;
      AnswerText(store->value, buffer, value);
      return 0;
    }
    default:
      return -1;
  }
}
