// The contract between the connector framework and its connector libraries:
// the value types that cross it, the error codes, and the signatures of the
// functions every connector exports under exactly these names.
#ifndef CONNECTORBASE_CONNECTOR_CONTRACT_H
#define CONNECTORBASE_CONNECTOR_CONTRACT_H

#include <stdint.h>

#include "connectorbase/import_item.h"

#ifdef __cplusplus
extern "C" {
#endif

// level: 1 fatal .. 5 debug; text is one finished message without date or level.
typedef void (*LogCallback)(void* user, int level, int code, const char* text);

// Opaque per-connection record of a connector; null on failure.
typedef void* ConnectionHandle;

// Result of CheckItem; above VYR_CHECK_GONE an error code.
typedef int32_t VyrCheckResult;
#define VYR_CHECK_CURRENT 0  // the stored version is up to date
#define VYR_CHECK_CHANGED 1  // load the item again
#define VYR_CHECK_GONE 2     // the item is gone at the source

// Codes of the framework; connectors report their own failures with codes
// of the same range (3000 to 3999).
typedef int32_t VyrErrorCode;
#define VyrErrorInvalidArgument 3001
#define VyrErrorNotFound 3002  // also a connector's "no more items"
#define VyrErrorLibraryLoad 3003
#define VyrErrorFunctionLoad 3004
#define VyrErrorUnknownConnector 3005
#define VyrErrorNotSupported 3007
#define VyrErrorConnectorDisabled 3008
#define VyrErrorConfiguration 3009
#define VyrErrorBufferTooSmall 3010
#define VyrErrorUnknown 3999
#define VyrErrorNoConnectorId 50001

// The 14 entry points, in the order the framework keeps them. Strings are
// NUL-terminated 8-bit texts (item ids UTF-8).
typedef int (*InitializeConnectorFn)(void);
typedef int (*UninitializeConnectorFn)(void);
typedef int (*SetLogCallbackConnectorFn)(LogCallback callback, int level, void* user);
typedef int (*SetConnectorPropertyFn)(const char* name, const char* value);
typedef int (*DescribePropertyFn)(int index, char* name, int nameSize, char* example, int exampleSize, int* flag,
                                  char* description, int descriptionSize);
// The connector's last error code (after NextItem, 3002: no more items) and
// its text, at most size-1 bytes and a NUL.
typedef int (*GetLastConnectorErrorFn)(char* buffer, int size);
// monitor 1: deliver change notifications; 0: scan.
typedef ConnectionHandle (*ConnectFn)(int monitor);
typedef int (*DisconnectFn)(ConnectionHandle connection);
// Items returned belong to the caller (VyrImportItem_Delete).
typedef VyrImportItem* (*FirstItemFn)(ConnectionHandle connection);
typedef VyrImportItem* (*NextItemFn)(ConnectionHandle connection);
typedef VyrCheckResult (*CheckItemFn)(ConnectionHandle connection, VyrImportItem* stored);
typedef int (*LoadItemFn)(ConnectionHandle connection, VyrImportItem* item);
typedef int (*LoadDotnetConnectorFn)(const char* assembly, const char* className);
typedef int (*LoadJavaConnectorFn)(const char* javaVM, const char* jarDir, const char* libDir, const char* classPath,
                                   const char* className);

#ifdef __cplusplus
}
#endif

#endif
