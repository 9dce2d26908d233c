// Active monitoring: change notifications from the connector until a break,
// with an indexing thread that indexes the registry in the background.
#include <errno.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <optional>
#include <string>

#include "baselib/memory.h"
#include "engine_state.h"

namespace importdriver {
namespace {

constexpr const char* kContext = "VyrEngine_ProcessNotifications";

struct IndexThreadData {
  VyrEngine* engine;
  int32_t interval;
  // Changed under the thread's lock; read without it for the zero test.
  std::atomic<uint64_t> changes;
};

// One break event for the process, never freed: a signal handler or a
// service's stop on another thread may set it at any moment, also while a
// run is ending.
KvoEvent ProcessBreakEvent() {
  static KvoEvent event = KvoCreateEvent();
  return event;
}

void OnBreakSignal(int) {
  VyrSendBreak();
}

// Ctrl-C, termination and hang-up end the monitoring after the item in
// progress; the previous handlers come back when the run ends.
class BreakSignals {
public:
  BreakSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~BreakSignals() {
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  BreakSignals(const BreakSignals&) = delete;
  BreakSignals& operator=(const BreakSignals&) = delete;

private:
  static constexpr size_t kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[kCount];
};

uint32_t IndexThread(KvoThread* thread) {
  auto* data = static_cast<IndexThreadData*>(thread->userData);
  Logger* logger = data->engine->logger;
  const char* context = "IndexThread";
  Logger_LogInfo(logger, context, "Indexing thread started with an interval of %d seconds", data->interval);
  while (KvoWaitEvent(thread->stop, data->interval) == 0) {
    uint64_t changes = data->changes.load();
    Logger_LogDebug(logger, context, "Woke up. There are %llu changes", static_cast<unsigned long long>(changes));
    if (changes == 0) continue;
    Logger_LogDebug(logger, context, "Attempting to acquire lock");
    if (KvoLockMutex(thread->lock, 0) != 1) {
      Logger_LogDebug(logger, context, "Giving up on lock - trying later");
      continue;
    }
    changes = data->changes.load();
    Logger_LogInfo(logger, context, "Submitting background job for the indexing of %llu change%s",
                   static_cast<unsigned long long>(changes), changes > 1 ? "s" : "");
    VyrRegistry_Index(data->engine->registry, 1);
    data->changes.store(0);
    Logger_LogDebug(logger, context, "Releasing lock");
    KvoUnlockMutex(thread->lock);
  }
  Logger_LogInfo(logger, context, "Indexing thread stopped");
  return 0;
}

const char* KindName(VyrChangeKind kind) {
  switch (kind) {
    case VYR_CHANGE_DELETED:
      return "DELETED";
    case VYR_CHANGE_RENAMED:
      return "RENAMED";
    default:
      return "UPDATED";
  }
}

const char* IdOf(const VyrImportItem* item) {
  return item->id != nullptr ? item->id : "";
}

// Load (unless the connector delivered the values), extract and map; false
// when the load failed, and then nothing of the item may be stored. An item
// about to be stored without text gets the failure in textless.
bool Prepare(VyrEngine* engine, VyrImportItem* item, std::optional<TextFailure>* textless) {
  if ((item->flags & VYR_ITEM_HAS_VALUES) != 0) return true;
  int rc = VyrLoadItem(ConnectorId(engine), engine->connection, item);
  if (rc != 0) {
    Logger_LogError(engine->logger, kContext, rc, "Item %s could not be loaded; its stored record is kept", IdOf(item));
    return false;
  }
  ConvertItemTimes(engine, item, kContext, nullptr, nullptr);
  TextFailure failure;
  if (!ExtractForStore(engine, item, kContext, &failure)) *textless = failure;
  MapUsers(engine, item);
  return true;
}

// Stores a prepared item; 1 when stored. The first item a run stores
// without text is told at once.
int64_t Put(VyrEngine* engine, VyrImportItem* item, const std::optional<TextFailure>& textless,
            TextlessItems* textlessItems) {
  int rc = VyrRegistry_PutItem(engine->registry, item, ConnectorId(engine), DataSourceName(engine));
  if (rc != 0) {
    Logger_LogError(engine->logger, kContext, rc, "Failed to store item update for %s", IdOf(item));
    return 0;
  }
  PrintChange(engine, item);
  if (textless) {
    textlessItems->Add(item, *textless);
    textlessItems->WarnFirst(engine);
  }
  return 1;
}

// The container's record and every record below it, by one search.
bool FindContainer(VyrEngine* engine, const char* id, int* set, int64_t* hits) {
  *set = 0;
  *hits = 0;
  return VyrRegistry_FindItemById(engine->registry, set, hits, ConnectorId(engine), DataSourceName(engine), id) == 0;
}

int64_t DeleteContainer(VyrEngine* engine, VyrImportItem* item) {
  int set = 0;
  int64_t hits = 0;
  int64_t changes = 0;
  if (FindContainer(engine, IdOf(item), &set, &hits) && hits > 0) {
    int rc = VyrRegistry_DeleteRecordsInSearch(engine->registry, set);
    if (rc != 0) {
      Logger_LogError(engine->logger, kContext, rc, "Failed to delete records matching parent \"%s\"", IdOf(item));
    } else {
      PrintChange(engine, item);
      changes = hits;
    }
  }
  if (set > 0) VyrRegistry_DeleteSearchSet(engine->registry, set);
  return changes;
}

int64_t RenameContainer(VyrEngine* engine, VyrImportItem* item) {
  int set = 0;
  int64_t hits = 0;
  int64_t changes = 0;
  std::string oldId = item->oldId;
  if (FindContainer(engine, oldId.c_str(), &set, &hits) && hits > 0 && IdOf(item)[0] != '\0') {
    for (int64_t i = 1; i <= hits; ++i) {
      VyrImportItem* record = VyrImportItem_New("", "");
      if (VyrRegistry_GetItemFromSearch(engine->registry, record, 0, set, static_cast<int>(i)) == 0 &&
          strlen(IdOf(record)) > oldId.size()) {
        std::string newId = std::string(item->id) + (IdOf(record) + oldId.size());
        record->oldId = record->id;
        record->id = KvoStrDup(newId.c_str());
        record->changeKind = VYR_CHANGE_RENAMED;
        int rc = VyrRegistry_RenameItem(engine->registry, record, ConnectorId(engine), DataSourceName(engine));
        if (rc == 0) {
          PrintChange(engine, record);
          ++changes;
        } else {
          Logger_LogError(engine->logger, kContext, rc, "Failed to rename item %s", record->oldId);
        }
      }
      VyrImportItem_Delete(record);
    }
  }
  if (set > 0) VyrRegistry_DeleteSearchSet(engine->registry, set);
  return changes;
}

// A plain item's record moved to its new id; when the move fails (the old
// record is missing, or the new name is taken) the old record goes and the
// item is stored under its new id.
int64_t RenameItem(VyrEngine* engine, VyrImportItem* item, bool oldStored, TextlessItems* textlessItems) {
  int rc = VyrRegistry_RenameItem(engine->registry, item, ConnectorId(engine), DataSourceName(engine));
  if (rc == 0) {
    PrintChange(engine, item);
    return 1;
  }
  Logger_LogError(engine->logger, kContext, rc, "Failed to rename item %s; storing it under its new id", item->oldId);
  int64_t changes = 0;
  if (oldStored &&
      VyrRegistry_DeleteItem(engine->registry, ConnectorId(engine), DataSourceName(engine), item->oldId) == 0) {
    VyrImportItem* gone = VyrImportItem_New(item->oldId, nullptr);
    gone->changeKind = VYR_CHANGE_DELETED;
    PrintChange(engine, gone);
    VyrImportItem_Delete(gone);
    ++changes;
  }
  std::optional<TextFailure> textless;
  if (!Prepare(engine, item, &textless)) return changes;
  item->changeKind = VYR_CHANGE_UPDATED;
  return changes + Put(engine, item, textless, textlessItems);
}

int64_t ProcessEvent(VyrEngine* engine, VyrImportItem* item, TextlessItems* textlessItems) {
  const char* id = IdOf(item);
  if (item->changeKind != VYR_CHANGE_DELETED) ConvertItemTimes(engine, item, kContext, nullptr, nullptr);
  bool found = false;
  if (item->container == 0) {
    const char* lookup = item->changeKind == VYR_CHANGE_RENAMED && item->oldId != nullptr ? item->oldId : id;
    VyrImportItem* stored = VyrImportItem_New(lookup, item->secondText);
    found = VyrRegistry_GetItem(engine->registry, stored, 0, ConnectorId(engine), DataSourceName(engine), lookup) == 0;
    Logger_LogDebug(engine->logger, kContext,
                    found ? "Item found in registry" : "Item not previously stored in registry");
    VyrImportItem_Delete(stored);
  }
  switch (item->changeKind) {
    case VYR_CHANGE_DELETED:
      if (item->container != 0) return DeleteContainer(engine, item);
      if (int rc = VyrRegistry_DeleteItem(engine->registry, ConnectorId(engine), DataSourceName(engine), id)) {
        Logger_LogError(engine->logger, kContext, rc, "Failed to delete the record for the item %s", id);
        return 0;
      }
      PrintChange(engine, item);
      return 1;
    case VYR_CHANGE_RENAMED:
      if (item->oldId == nullptr || strcmp(item->oldId, id) == 0) return 0;
      return item->container != 0 ? RenameContainer(engine, item) : RenameItem(engine, item, found, textlessItems);
    default:
      if (item->container != 0) {
        Logger_LogWarning(engine->logger, kContext, 0, "NEW/MODIFIED parent (unhandled): %s", id);
        return 0;
      }
      std::optional<TextFailure> textless;
      if (!Prepare(engine, item, &textless)) return 0;
      return Put(engine, item, textless, textlessItems);
  }
}

// Why the monitor stopped delivering changes: 0 after a break or a plain end
// of the changes, else the connector's code. Set before any item work can
// set another error.
int MonitorFailureCode() {
  if (VyrCheckBreak() != 0) return 0;
  int code = VyrGetLastErrorCode();
  return code == VyrErrorNotFound ? 0 : code;
}

}  // namespace
}  // namespace importdriver

using namespace importdriver;

KVO_API int VyrEngine_ProcessNotifications(VyrEngine* engine) {
  if (int rc = CheckRunnable(engine)) return rc;
  KvoEvent breakEvent = ProcessBreakEvent();
  KvoResetEvent(breakEvent);
  {
    std::lock_guard<std::mutex> hold(engine->breakLock);
    engine->breakEvent = breakEvent;
  }
  VyrSetBreakHandle(breakEvent);

  IndexThreadData data{engine, engine->indexInterval, {0}};
  KvoThread* thread = nullptr;
  if (data.interval >= 1) {
    thread = KvoCreateThread(IndexThread, &data);
    if (thread == nullptr) {
      int error = errno;
      Logger_LogWarning(engine->logger, kContext, error, "Error creating indexing thread: %.255s", strerror(error));
      data.interval = 0;
    }
  }
  int result = 0;
  TextlessItems textless;
  {
    BreakSignals signals;
    engine->connection = VyrConnect(ConnectorId(engine), 1);
    if (engine->connection == nullptr) {
      result = ConnectorFailureCode();
      Logger_LogError(engine->logger, kContext, result, "Unable to connect to data source \"%s\"",
                      DataSourceName(engine));
    } else {
      // The connector's last error tells, once the loop ends without a
      // break, why the monitor gave up; an earlier item's error does not.
      VyrSetLastError(0, "%s", "");
      for (VyrImportItem* item = VyrFirstItem(ConnectorId(engine), engine->connection); item != nullptr;
           VyrSetLastError(0, "%s", ""), item = VyrNextItem(ConnectorId(engine), engine->connection)) {
        if (thread != nullptr) KvoLockMutex(thread->lock, 1);
        Logger_LogInfo(engine->logger, kContext, "Processing %s item \"%s\" from %s data source \"%s\"",
                       KindName(item->changeKind), IdOf(item), ConnectorId(engine), DataSourceName(engine));
        int64_t changes = ProcessEvent(engine, item, &textless);
        VyrImportItem_Delete(item);
        if (thread != nullptr) {
          data.changes.fetch_add(static_cast<uint64_t>(changes));
          KvoUnlockMutex(thread->lock);
        } else if (changes > 0) {
          VyrRegistry_Index(engine->registry, 1);
        }
      }
      result = MonitorFailureCode();
      if (result != 0) {
        Logger_LogError(engine->logger, kContext, result, "Monitoring of data source \"%s\" ended on an error",
                        DataSourceName(engine));
      }
      Logger_LogInfo(engine->logger, kContext, "Disconnecting from data source");
      VyrDisconnect(ConnectorId(engine), engine->connection);
      engine->connection = nullptr;
    }
  }
  if (thread != nullptr) {
    Logger_LogInfo(engine->logger, kContext, "Shutting down indexing thread");
    Logger_LogDebug(engine->logger, kContext, "Waiting for thread to die");
    KvoTerminateThread(thread);
  }
  Logger_LogWarning(engine->logger, kContext, 0, "Active monitoring stopped");
  VyrSetBreakHandle(nullptr);
  std::lock_guard<std::mutex> hold(engine->breakLock);
  engine->breakEvent = nullptr;
  return result;
}
