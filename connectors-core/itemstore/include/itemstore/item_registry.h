// The registry of imported items: one record per item of a data source in a
// store of the database server, named by a hash of connector, data source
// and item id, with one record part per value. The registry has no lock of
// its own: one thread uses a registry at a time.
#ifndef ITEMSTORE_ITEM_REGISTRY_H
#define ITEMSTORE_ITEM_REGISTRY_H

#include <stdint.h>

#include "baselib/export.h"
#include "baselib/logging.h"
#include "connectorbase/import_item.h"

typedef struct VyrRegistry VyrRegistry;  // opaque

// Result codes; each failure is also logged in the context "itemstore".
#define VYR_REGISTRY_INVALID_ARGUMENT 1001  // a null registry or argument
#define VYR_REGISTRY_FIELD_ERROR 1002       // a field check or an indexing run failed
#define VYR_REGISTRY_STORE_ERROR 1009       // the store cannot be opened or is not compatible
#define VYR_REGISTRY_LOGIN_ERROR 1011       // login data missing or login refused
#define VYR_REGISTRY_WRITE_ERROR 1012       // a record cannot be created, saved or renamed
#define VYR_REGISTRY_READ_ERROR 1013        // a record cannot be read or deleted, a search failed

// ---- the registry and its store ----------------------------------------------
// Logs into the database server with RegistryUser and RegistryPass of the
// root section of vyr.conf; null after a failure (1011). logger may be null.
KVO_API VyrRegistry* VyrRegistry_Initialize(const char* configPath, Logger* logger);
KVO_API void VyrRegistry_Uninitialize(VyrRegistry* registry);
// Selects the store (letters, digits and "_", at most 64) and checks its
// design; an empty or null name changes nothing. 0 or 1009.
KVO_API int VyrRegistry_OpenLocal(VyrRegistry* registry, const char* store, int storeCopy);
KVO_API int VyrRegistry_CheckField(VyrRegistry* registry, const char* name, int* number, int* type, int* flags);
// batch != 0: a background indexing job of the server; else now.
KVO_API int VyrRegistry_Index(VyrRegistry* registry, int batch);

// ---- records ----------------------------------------------------------------------
// Creates or updates the item's record; a record is written whole or not at all.
KVO_API int VyrRegistry_PutItem(VyrRegistry* registry, VyrImportItem* item, const char* connector,
                                const char* dataSource);
// Reads id, timestamp, expiry and checksum of the stored item; 1013 when the
// item has no record.
KVO_API int VyrRegistry_GetItem(VyrRegistry* registry, VyrImportItem* item, int reserved, const char* connector,
                                const char* dataSource, const char* id);
KVO_API int VyrRegistry_DeleteItem(VyrRegistry* registry, const char* connector, const char* dataSource,
                                   const char* id);
// The stored timestamp and expiry (seconds, 0 for none) of every item of one
// data source, as VyrRegistry_GetItem reads them, in one pass over that data
// source's records alone (other data sources' records in the store cost
// nothing): for a scan that decides item by item whether to store it again.
// The callback gets each item's id.
typedef void (*VyrRegistryTimesCallback)(void* user, const char* id, uint64_t timestamp, uint64_t expiry);
KVO_API int VyrRegistry_ReadItemTimes(VyrRegistry* registry, const char* connector, const char* dataSource,
                                      VyrRegistryTimesCallback callback, void* user);
// Moves the record of item->oldId to the name of item->id.
KVO_API int VyrRegistry_RenameItem(VyrRegistry* registry, VyrImportItem* item, const char* connector,
                                   const char* dataSource);

// ---- searches ------------------------------------------------------------------------
// The records of one data source whose id is containerId or lies below it
// (begins with containerId and "/"). containerId is the id itself, never a
// search term: the registry quotes it, and a hit counts only when its stored
// id, connector and data source equal the given ones byte for byte.
KVO_API int VyrRegistry_FindItemById(VyrRegistry* registry, int* set, int64_t* hits, const char* connector,
                                     const char* dataSource, const char* containerId);
// Every record of one data source.
KVO_API int VyrRegistry_FindDataSourceItems(VyrRegistry* registry, int* set, int64_t* hits, const char* connector,
                                            const char* dataSource);
// Reads hit number hit (from 1) of a set into item, as VyrRegistry_GetItem.
KVO_API int VyrRegistry_GetItemFromSearch(VyrRegistry* registry, VyrImportItem* item, int reserved, int set, int hit);
KVO_API int VyrRegistry_DeleteRecordsInSearch(VyrRegistry* registry, int set);
KVO_API int VyrRegistry_DeleteSearchSet(VyrRegistry* registry, int set);
// As VyrRegistry_DeleteSearchSet, ignoring failure; always 0.
KVO_API int VyrRegistry_CloseSearch(VyrRegistry* registry, int set);

#endif
