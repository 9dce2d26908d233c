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

// 0, or 3011 when values were tried and none was extracted; then why (when
// not null) gets the reason in the adapters' words.
int ExtractText(VyrEngine* engine, VyrImportItem* item, std::string* why = nullptr);
// Shuts the file filter API down when an extraction started it.
void ReleaseFilterApi();
int MapProperties(VyrEngine* engine, VyrImportItem* item);
int MapUsers(VyrEngine* engine, VyrImportItem* item);

// Seconds since 1970 of a time in either form, 0 for none; nothing logged.
uint64_t TimeSeconds(const VyrTimestamp& time);

// Why an item is about to be stored without text, and whether the next
// scan takes it up again.
struct TextFailure {
  std::string why;
  bool retried = false;
};

// Extraction unless the item wants none. A failure is logged, the item
// marked for retry and false returned with the failure.
bool ExtractForStore(VyrEngine* engine, VyrImportItem* item, const char* context, TextFailure* failure);

// The items a run stored without text because their extraction failed,
// told once per run on standard error in console mode, whatever the log
// level: the run still succeeds, but its user must learn what lacks text.
class TextlessItems {
public:
  // An item stored without text.
  void Add(const VyrImportItem* item, const TextFailure& failure);
  int count() const { return count_; }
  // A scan's line at its end: how many of the items stored, and the first
  // one's reason.
  void WarnAtEnd(const VyrEngine* engine, int stored) const;
  // Monitoring has no end a user waits for: the first one is told at once.
  void WarnFirst(const VyrEngine* engine) const;

private:
  int count_ = 0;
  bool retried_ = true;  // every one is taken up again by the next scan
  std::string first_;    // the first one's id and reason, as shown
};

// The item is stored so that the next scan takes it up again: its stored
// time becomes 0, earlier than any time the connector reports.
void MarkForRetry(VyrImportItem* item);

// An id or a text as a console line shows it: nothing in it ends the line.
std::string Shown(const char* text);

// The connector's failure as the framework reports it; never 0.
int ConnectorFailureCode();

// The configuration directory, "" when none is found.
std::string QelConfigDir();

}  // namespace importdriver

#endif
