// connectorbase's internal state: the connector and data-source tables, the
// last error and the host's log sink.
#ifndef CONNECTORBASE_FRAMEWORK_STATE_H
#define CONNECTORBASE_FRAMEWORK_STATE_H

#include "baselib_internal/host_log_relay.h"
#include "connectorbase/connector_api.h"
#include "plugincore/owned_strings.h"

namespace connectorbase {

// ---- tables ----
struct ConnectorRegistration {
  const char* id;
  const char* label;
  const char* manufacturer;
  const char* connectorLib;
  const char* workDir;
};
// The new entry, appended; null with the last error set (50001 without an id).
ConnectorEntry* RegisterConnector(const ConnectorRegistration& registration);
// First entry whose id matches without regard to case; no error set.
ConnectorEntry* FindConnector(const char* id);
int ConnectorCount();
ConnectorEntry* ConnectorAt(int index);
// Appends a data source to the table and puts it at the head of its
// connector's list.
bool AddDataSource(DataSourceEntry* source);
DataSourceEntry* FindDataSource(const char* name);
int DataSourceCount();
DataSourceEntry* DataSourceAt(int index);
void FreeDataSource(DataSourceEntry* source);
// Empties both tables, last first.
void UnregisterAll();

using plugincore::AssignString;
bool AddConnectorProperty(ConnectorEntry* entry, const char* name, const char* value);
// Unloads the library and forgets every entry point. A library with an open
// connection stays mapped (its code may still run); false then.
bool UnloadConnectorLibrary(ConnectorEntry* entry);

// ---- last error and log ----
// Logs a non-empty text at level 2 with the code, then stores both; returns code.
int SetLastErrorText(int code, const char* text);
void ClearLastError();
int LastErrorCode();
void LogToCallback(int level, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
using HostLogSink = baselib::HostLogSink;
HostLogSink CurrentLogSink();

// The framework error from a connector's own code and text after a failed call.
int SetCallError(const char* id, const char* exportName, int connectorCode, const char* connectorText);
// After a failed connector call: the framework error from the connector's own.
int ComposeConnectorError(const char* id, const char* exportName);

// True for the names that carry the registry's login.
bool IsRegistryLoginName(const char* name);

}  // namespace connectorbase

#endif
