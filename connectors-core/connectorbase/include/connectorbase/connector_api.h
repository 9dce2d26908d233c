// The connector framework: connectors and data sources registered from
// vyr.conf and its two configuration directories, connector libraries
// loaded on demand and called inside their working directories, one last
// error, a log relay and the break event shared with connectors.
// Process-wide and unlocked: one thread drives it at a time (the break event
// excepted, see VyrSendBreak).
#ifndef CONNECTORBASE_CONNECTOR_API_H
#define CONNECTORBASE_CONNECTOR_API_H

#include <stdint.h>

#include "baselib/dynlib.h"
#include "baselib/export.h"
#include "baselib/threads.h"
#include "connectorbase/connector_contract.h"
#include "connectorbase/import_item.h"

typedef struct ConnectorProperty {
  char* name;
  char* value;
} ConnectorProperty;

// Bound by VyrLoadConnector; all null while the connector is not loaded.
typedef struct ConnectorEntryPoints {
  InitializeConnectorFn InitializeConnector;
  UninitializeConnectorFn UninitializeConnector;
  SetLogCallbackConnectorFn SetLogCallback;
  SetConnectorPropertyFn SetConnectorProperty;
  DescribePropertyFn DescribeProperty;
  GetLastConnectorErrorFn GetLastConnectorError;
  ConnectFn Connect;
  DisconnectFn Disconnect;
  FirstItemFn FirstItem;
  NextItemFn NextItem;
  CheckItemFn CheckItem;
  LoadItemFn LoadItem;
  LoadDotnetConnectorFn LoadDotnetConnector;
  LoadJavaConnectorFn LoadJavaConnector;
} ConnectorEntryPoints;

struct DataSourceEntry;

// One per connector section. Every string is owned by the entry and never
// null once registered. Callers read the fields; the order is fixed.
typedef struct ConnectorEntry {
  int32_t enabled;
  char* id;
  char* label;
  char* manufacturer;
  char* dotNetAssembly;
  char* dotNetClass;
  char* javaVM;
  char* javaJarDir;
  char* javaLibDir;
  char* javaClassPath;
  char* javaClass;
  int32_t supportsActiveMonitoring;
  int32_t supportsOnDemandScanning;
  int32_t isDotNet;
  int32_t isJava;
  char* connectorLib;
  char* workDir;
  DynLib* library;
  int32_t loaded;
  int32_t initialized;
  int32_t propertyCount;
  ConnectorProperty* properties;        // every entry of the section, in section order
  struct DataSourceEntry* dataSources;  // the last registered first
  ConnectorEntryPoints entry;
  int32_t openConnections;  // Connect results not yet disconnected
} ConnectorEntry;

// One per data-source section; the import engine reads its fields directly.
typedef struct DataSourceEntry {
  char* name;
  int32_t enabled;
  VyrProperty* properties;  // the section's entries but Enable, Type, Connector; the last first
  ConnectorEntry* connector;
  struct DataSourceEntry* next;  // next data source of the same connector
} DataSourceEntry;

// Items of VyrDatasourceInfo.
#define VYR_DSINFO_LABEL 1
#define VYR_DSINFO_MANUFACTURER 2
#define VYR_DSINFO_CONNECTOR_ENABLED 3
#define VYR_DSINFO_ENABLED 4
#define VYR_DSINFO_LOCAL_STORE 5

// ---- configuration ---------------------------------------------------------
// 0, or 3009 when vyr.conf cannot be opened. A second call appends every
// section again.
KVO_API int VyrInitialize(const char* configPath);
// Unloads every connector library (no UninitializeConnector call) and frees
// both tables; a library with an open connection stays mapped.
KVO_API int VyrUninitialize(void);
KVO_API ConnectorEntry* VyrGetConnector(const char* id);
KVO_API DataSourceEntry* VyrGetDataSource(const char* name);
// Copies the id (name) of entry *index with its NUL and increments *index;
// 3001 null pointer, 3002 index out of range, 3010 buffer too small.
KVO_API int VyrEnumerateConnectors(int* index, char* buffer, uint64_t size);
KVO_API int VyrEnumerateDataSources(int* index, char* buffer, uint64_t size);
// For the label, manufacturer and LocalStore the buffer must hold *value + 1
// bytes: ask first with a null buffer.
KVO_API int VyrDatasourceInfo(const char* name, int item, char* buffer, int* value);

// ---- loader and calls into one connector, named by its id -------------------
KVO_API int VyrLoadConnector(const char* id, int initialize);
KVO_API int VyrInitializeConnector(const char* id);
KVO_API int VyrUninitializeConnector(const char* id);
// RegistryUser and RegistryPass (any case) never reach a connector: 3007.
KVO_API int VyrSetConnectorProperty(const char* id, const char* name, const char* value);
KVO_API int VyrDescribeProperty(const char* id, int index, char* name, int nameSize, char* example, int exampleSize,
                                int* flag, char* description, int descriptionSize);
KVO_API ConnectionHandle VyrConnect(const char* id, int monitor);
KVO_API int VyrDisconnect(const char* id, ConnectionHandle connection);
KVO_API VyrImportItem* VyrFirstItem(const char* id, ConnectionHandle connection);
// Null at the end; the last error is set only when the connector failed.
KVO_API VyrImportItem* VyrNextItem(const char* id, ConnectionHandle connection);
// The connector's VyrCheckResult; -1 for an unknown connector.
KVO_API int VyrCheckItem(const char* id, ConnectionHandle connection, VyrImportItem* stored);
KVO_API int VyrLoadItem(const char* id, ConnectionHandle connection, VyrImportItem* item);

// ---- last error, log relay, break event --------------------------------------
KVO_API int VyrSetLogCallback(LogCallback callback, int level, void* user);
KVO_API int VyrGetLastErrorCode(void);
KVO_API int VyrGetLastError(char* buffer, int size);
// Connectors report every error through it; the text is logged at level 2.
KVO_API int VyrSetLastError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The code with the system's text for errorNumber; nothing is logged.
KVO_API int VyrSetLastSysError(int code, int errorNumber);
// The break event belongs to its host; null forgets it.
KVO_API void VyrSetBreakHandle(KvoEvent event);
// 1 when the stored event is signalled (no wait), else 0.
KVO_API int VyrCheckBreak(void);
// Signals the stored event; safe from another thread and from a signal handler.
KVO_API void VyrSendBreak(void);

#endif
