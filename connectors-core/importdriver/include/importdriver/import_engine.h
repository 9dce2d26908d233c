// The import engine: drives the connector of one data source through its
// items and records every item in the item registry, with text extracted
// through the file filter API. One engine per process (the connector
// framework and the filter API are process-wide).
//
// Order of calls: VyrEngine_New, optionally VyrEngine_SetConsoleMode,
// VyrEngine_Load with a data source, one run, VyrEngine_Delete.
// VyrEngine_SetBreakFlag may be called from any thread at any time.
#ifndef IMPORTDRIVER_IMPORT_ENGINE_H
#define IMPORTDRIVER_IMPORT_ENGINE_H

#include "baselib/export.h"
#include "baselib/logging.h"

typedef struct VyrEngine VyrEngine;  // opaque

// Codes of the engine; each is also set as the connector framework's last
// error (VyrGetLastErrorCode) where it is returned.
#define VYR_ENGINE_NULL 4001               // "Connector framework engine pointer was NULL"
#define VYR_ENGINE_FILTER_CONFIG 4002      // the file filter configuration cannot be read
#define VYR_ENGINE_ALREADY_LOADED 4003     // a second VyrEngine_Load on one engine
#define VYR_ENGINE_NO_DATA_SOURCE 4010     // a run before a data source was loaded
#define VYR_ENGINE_EXTRACTION_FAILED 3011  // no adapter extracted the text of an item

#ifdef __cplusplus
extern "C" {
#endif

// Reads vyr.conf (and nopa.conf beside it) and logs into the registry.
// logger is not owned and may be null. Null on failure, with the reason logged.
KVO_API VyrEngine* VyrEngine_New(const char* configPath, Logger* logger);
KVO_API void VyrEngine_Delete(VyrEngine* engine);
// Loads the data source's connector, hands it the data source's properties,
// opens the registry store and reads the property and user maps.
KVO_API int VyrEngine_Load(VyrEngine* engine, const char* dataSourceName);
// on != 0: every stored, deleted or renamed item is printed on standard output.
KVO_API int VyrEngine_SetConsoleMode(VyrEngine* engine, int on);
// Ends active monitoring after the item in progress; non-zero when a run was
// told. Safe from any thread.
KVO_API int VyrEngine_SetBreakFlag(VyrEngine* engine);

// Full scan: new, changed and expired items are loaded, extracted and stored.
KVO_API int VyrEngine_ProcessModified(VyrEngine* engine);
// Every stored item checked with the connector; changed ones reloaded, and
// with applyDeletes != 0 gone ones deleted.
KVO_API int VyrEngine_ProcessModifiedOnly(VyrEngine* engine, int applyDeletes);
// One item stored, or its record deleted when the source no longer has it.
KVO_API int VyrEngine_ProcessSingleItem(VyrEngine* engine, const char* itemId);
// Active monitoring until a break (SIGINT, SIGTERM, SIGHUP or
// VyrEngine_SetBreakFlag), with background indexing.
KVO_API int VyrEngine_ProcessNotifications(VyrEngine* engine);

#ifdef __cplusplus
}
#endif

#endif
