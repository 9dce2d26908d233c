// The engine record and the routines the runs share.
#ifndef IMPORTDRIVER_ENGINE_STATE_H
#define IMPORTDRIVER_ENGINE_STATE_H

#include <stdint.h>

#include <mutex>
#include <string>

#include "baselib/config.h"
#include "baselib/logging.h"
#include "baselib/threads.h"
#include "connectorbase/connector_api.h"
#include "importdriver/import_engine.h"
#include "itemstore/item_registry.h"
#include "maps.h"

struct VyrEngine {
  char* configPath = nullptr;
  char* filterConfigPath = nullptr;  // nopa.conf beside vyr.conf; null when vyr.conf has no directory
  Logger* logger = nullptr;          // not owned
  int32_t consoleMode = 0;
  int32_t indexInterval = 60;  // seconds, 0 to 3600; 0: no indexing thread
  int32_t outsideInEnabled = 0;
  VyrRegistry* registry = nullptr;
  DataSourceEntry* dataSource = nullptr;  // owned by connectorbase
  ConnectionHandle connection = nullptr;
  SPropMap* propertyMap = nullptr;
  SUGMapConf* userMap = nullptr;
  Config* filterConfig = nullptr;
  // The run's break event while monitoring, else null; SetBreakFlag comes
  // from other threads, so it is read and changed under breakLock.
  KvoEvent breakEvent = nullptr;
  std::mutex breakLock;
};

namespace importdriver {

const char* ConnectorId(const VyrEngine* engine);
const char* DataSourceName(const VyrEngine* engine);

// 4001 for a null engine, 4010 without a data source (both set as the
// framework's last error), else 0.
int CheckRunnable(VyrEngine* engine);

// The change line of a stored, deleted or renamed item (console mode only).
int PrintChange(VyrEngine* engine, const VyrImportItem* item);

// Converts text times into seconds in place; the out values get the
// seconds (0: none) and may be null.
void ConvertItemTimes(VyrEngine* engine, VyrImportItem* item, const char* context, uint64_t* time, uint64_t* expiry);

// 0, or 3011 when values were tried and none was extracted.
int ExtractText(VyrEngine* engine, VyrImportItem* item);
// Shuts the file filter API down when an extraction started it.
void ReleaseFilterApi();
int MapProperties(VyrEngine* engine, VyrImportItem* item);
int MapUsers(VyrEngine* engine, VyrImportItem* item);

// Extraction unless the item wants none; a failure is logged and the item
// marked for retry.
void ExtractForStore(VyrEngine* engine, VyrImportItem* item, const char* context);

// The item is stored so that the next scan takes it up again: its stored
// time becomes 0, earlier than any time the connector reports.
void MarkForRetry(VyrImportItem* item);

// The connector's failure as the framework reports it; never 0.
int ConnectorFailureCode();

// The configuration directory, "" when none is found.
std::string QelConfigDir();

}  // namespace importdriver

#endif
