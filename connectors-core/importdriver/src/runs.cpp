// The scan runs: a full scan with new/changed/expired decisions, the check
// of stored items, and one item by its id.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine_state.h"

namespace importdriver {
namespace {

// Only a time already held in seconds counts; a text time gives 0, so callers run ConvertItemTimes
// first.
uint64_t SecondsOf(const VyrTimestamp& time) {
  return time.kind == VYR_TIME_SECONDS ? time.value.seconds : 0;
}

// The format yields 19 characters, which fit the 32-byte buffer; when gmtime_r fails the result is
// empty.
std::string UtcText(uint64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  char text[32] = "";
  if (gmtime_r(&t, &parts) != nullptr) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

const char* IdOf(const VyrImportItem* item) {
  return item->id != nullptr ? item->id : "";
}

// The framework's last error text, read into a 1024-byte buffer.
std::string LastErrorText() {
  char text[1024] = "";
  VyrGetLastError(text, sizeof text);
  return text;
}

struct StoredTimes {
  uint64_t timestamp;
  uint64_t expiry;
};

// The stored times of a data source's items by id, read in one pass when a
// scan starts, so that an unchanged item costs no registry lookup of its own.
// The ids lie end to end in blocks that never move, and the table refers
// into them: no allocation per item.
class StoredSnapshot {
public:
  // The registry calls Add once for each stored item of this data source. When the read fails,
  // loaded_ stays false and every lookup goes to the registry instead.
  explicit StoredSnapshot(VyrEngine* engine) {
    loaded_ = VyrRegistry_ReadItemTimes(engine->registry, ConnectorId(engine), DataSourceName(engine), Add, this) == 0;
  }
  // False without a snapshot: the caller asks the registry.
  bool loaded() const { return loaded_; }
  // The id is wrapped without a copy; the table hashes and compares views by their content.
  const StoredTimes* find(const char* id) const {
    auto it = times_.find(std::string_view(id));
    return it != times_.end() ? &it->second : nullptr;
  }

private:
  static constexpr size_t kBlockSize = 64 * 1024;

  // For an id that is already present, insert_or_assign keeps the existing key and takes the later
  // times, so the copy just made stays unused in its block.
  static void Add(void* user, const char* id, uint64_t timestamp, uint64_t expiry) {
    auto* self = static_cast<StoredSnapshot*>(user);
    self->times_.insert_or_assign(self->Keep(id), StoredTimes{timestamp, expiry});
  }
  // A copy of id that lives as long as the snapshot.
  std::string_view Keep(const char* id) {
    // No terminating zero is stored, because the view carries the length. A new block starts when
    // the id does not fit in what is left of the current one: with 65530 of 65536 bytes used and
    // an id of 10 characters, a fresh block starts and the last 6 bytes stay empty. An id longer
    // than 64 KiB gets a block of exactly its own length.
    const size_t length = strlen(id);
    if (blocks_.empty() || used_ + length > blockSize_) {
      blockSize_ = std::max(kBlockSize, length);
      // Blocks are only ever appended and never reallocated, so the views that point into earlier
      // blocks stay valid.
      blocks_.push_back(std::make_unique<char[]>(blockSize_));
      used_ = 0;
    }
    char* copy = blocks_.back().get() + used_;
    memcpy(copy, id, length);
    used_ += length;
    return std::string_view(copy, length);
  }

  bool loaded_ = false;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockSize_ = 0;
  size_t used_ = 0;
  std::unordered_map<std::string_view, StoredTimes> times_;
};

// The item's stored times from the snapshot, or from its record when the
// snapshot could not be read; false when the item has no record.
bool LookUpStored(VyrEngine* engine, const VyrImportItem* item, const StoredSnapshot& snapshot, StoredTimes* out) {
  // With a snapshot, an id missing from it means the item has no record, and the registry is not
  // asked.
  if (snapshot.loaded()) {
    const StoredTimes* found = snapshot.find(IdOf(item));
    if (found != nullptr) *out = *found;
    return found != nullptr;
  }
  VyrImportItem* stored = VyrImportItem_New(item->id, item->secondText);
  bool found =
      VyrRegistry_GetItem(engine->registry, stored, 0, ConnectorId(engine), DataSourceName(engine), IdOf(item)) == 0;
  // A stored time that is not in seconds counts as 0.
  if (found) *out = StoredTimes{SecondsOf(stored->timestamp), SecondsOf(stored->expiry)};
  VyrImportItem_Delete(stored);
  return found;
}

// Whether a scanned item must be stored again, by its stored record.
bool NeedsProcessing(VyrEngine* engine, VyrImportItem* item, uint64_t now, const char* context,
                     const StoredSnapshot& snapshot) {
  bool process = true;
  StoredTimes stored{};
  if (!LookUpStored(engine, item, snapshot, &stored)) {
    Logger_LogDebug(engine->logger, context, "Item not previously stored in registry");
  } else {
    Logger_LogDebug(engine->logger, context, "Item found in registry");
    uint64_t s = stored.timestamp;
    uint64_t e = stored.expiry;
    uint64_t itemTime = SecondsOf(item->timestamp);
    // A stored time older than the scanned one means a change. Otherwise a stored expiry decides:
    // one already past means reprocess, one still ahead means skip. With no expiry, only equal
    // times skip. A stored 200 against a scanned 100 reprocesses, a stored 0 against 100
    // reprocesses, and 0 against 0 skips.
    if (s < itemTime) {
      Logger_LogInfo(engine->logger, context, "Item has changed (last updated %s UTC)", UtcText(s).c_str());
    } else if (e != 0) {
      if (e < now) {
        Logger_LogInfo(engine->logger, context, "Stored version of item has expired");
      } else {
        Logger_LogInfo(engine->logger, context, "Item has neither changed nor expired");
        process = false;
      }
    } else if (s == itemTime) {
      Logger_LogInfo(engine->logger, context, "Item has not changed");
      process = false;
    }
  }
  return process;
}

// Returns the registry's code; the change line is printed only on success.
int Store(VyrEngine* engine, VyrImportItem* item, const char* context) {
  int rc = VyrRegistry_PutItem(engine->registry, item, ConnectorId(engine), DataSourceName(engine));
  if (rc != 0) {
    Logger_LogError(engine->logger, context, rc, "Item %s could not be saved", IdOf(item));
  } else {
    PrintChange(engine, item);
  }
  return rc;
}

// Load, extract, map and store one scanned item; whether it was stored. A
// failed load stores nothing: the stored record keeps its content and the
// next scan retries.
bool ProcessScanned(VyrEngine* engine, VyrImportItem* item, const char* context, TextlessItems* textless) {
  // An item whose values came with the scan skips the load; its times were already converted by
  // the scan loop. After a load they are converted again, because the loaded values carry their
  // own times.
  if ((item->flags & VYR_ITEM_HAS_VALUES) == 0) {
    int rc = VyrLoadItem(ConnectorId(engine), engine->connection, item);
    if (rc != 0) {
      Logger_LogError(engine->logger, context, rc, "Item %s could not be loaded; its stored record is kept",
                      IdOf(item));
      return false;
    }
    ConvertItemTimes(engine, item, context, nullptr, nullptr);
  }
  TextFailure failure;
  bool withText = ExtractForStore(engine, item, context, &failure);
  MapUsers(engine, item);
  // A failed store is neither counted nor recorded as textless, since nothing was stored.
  if (Store(engine, item, context) != 0) return false;
  if (!withText) textless->Add(item, failure);
  return true;
}

int ConnectFailed(VyrEngine* engine, const char* context) {
  int code = ConnectorFailureCode();
  Logger_LogError(engine->logger, context, code, "Unable to connect to data source \"%s\"", DataSourceName(engine));
  return code;
}

// Whether the connector reports the stored item gone, through a connection
// of its own when the run has none.
bool GoneAtSource(VyrEngine* engine, VyrImportItem* stored, const char* context) {
  // When the check cannot connect, the item counts as present, so the caller keeps its record.
  ConnectionHandle connection = engine->connection;
  bool own = connection == nullptr;
  if (own) connection = VyrConnect(ConnectorId(engine), 0);
  if (connection == nullptr) {
    ConnectFailed(engine, context);
    return false;
  }
  int result = VyrCheckItem(ConnectorId(engine), connection, stored);
  // Only a connection opened here is closed; the run's own connection stays open.
  if (own) VyrDisconnect(ConnectorId(engine), connection);
  return result == VYR_CHECK_GONE;
}

}  // namespace
}  // namespace importdriver

using namespace importdriver;

KVO_API int VyrEngine_ProcessModified(VyrEngine* engine) {
  const char* context = "VyrEngine_ProcessModified";
  if (int rc = CheckRunnable(engine)) return rc;
  engine->connection = VyrConnect(ConnectorId(engine), 0);
  if (engine->connection == nullptr) return ConnectFailed(engine, context);
  // The first item before the stored times: a connector that reads ahead
  // (the folder connector walks its tree on a thread) works meanwhile.
  VyrImportItem* first = VyrFirstItem(ConnectorId(engine), engine->connection);
  // Reading the snapshot takes one registry pass; it comes after VyrFirstItem so that both can
  // proceed together.
  const StoredSnapshot snapshot(engine);
  int stored = 0;
  TextlessItems textless;
  for (VyrImportItem* item = first; item != nullptr; item = VyrNextItem(ConnectorId(engine), engine->connection)) {
    Logger_LogInfo(engine->logger, context, "Processing item \"%s\" from %s data source \"%s\"", IdOf(item),
                   ConnectorId(engine), DataSourceName(engine));
    ConvertItemTimes(engine, item, context, nullptr, nullptr);
    // The current time is taken again for each item, so an expiry that passes during a long scan
    // already counts for later items.
    if (NeedsProcessing(engine, item, static_cast<uint64_t>(time(nullptr)), context, snapshot) &&
        ProcessScanned(engine, item, context, &textless)) {
      ++stored;
    }
    VyrImportItem_Delete(item);
  }
  // The registry is indexed once after the loop, whatever number of items were stored.
  VyrRegistry_Index(engine->registry, 0);
  VyrDisconnect(ConnectorId(engine), engine->connection);
  engine->connection = nullptr;
  textless.WarnAtEnd(engine, stored);
  // A failure on a single item is only logged; the run still returns 0.
  return 0;
}

KVO_API int VyrEngine_ProcessModifiedOnly(VyrEngine* engine, int applyDeletes) {
  const char* context = "VyrEngine_ProcessModifiedOnly";
  if (int rc = CheckRunnable(engine)) return rc;
  int set = 0;
  int64_t hits = 0;
  // From here on, the search set is closed on every path, including the early returns.
  int rc = VyrRegistry_FindDataSourceItems(engine->registry, &set, &hits, ConnectorId(engine), DataSourceName(engine));
  if (rc != 0) return rc;
  if (hits <= 0) {
    Logger_LogInfo(engine->logger, context, "No previously imported items found");
    VyrRegistry_CloseSearch(engine->registry, set);
    return 0;
  }
  engine->connection = VyrConnect(ConnectorId(engine), 0);
  if (engine->connection == nullptr) {
    VyrRegistry_CloseSearch(engine->registry, set);
    return ConnectFailed(engine, context);
  }
  int deleted = 0;
  int updated = 0;
  int unchecked = 0;
  std::string why;  // of the first item that could not be checked
  TextlessItems textless;
  // Search hits are numbered from 1 to hits.
  for (int64_t i = 1; i <= hits; ++i) {
    int hit = static_cast<int>(i);
    VyrImportItem* stored = VyrImportItem_New(nullptr, nullptr);
    int got = VyrRegistry_GetItemFromSearch(engine->registry, stored, 0, set, hit);
    if (got != 0) {
      Logger_LogWarning(engine->logger, context, got,
                        "Skipping item #%d due to problems retrieving it from the database", hit);
      VyrImportItem_Delete(stored);
      continue;
    }
    int result = VyrCheckItem(ConnectorId(engine), engine->connection, stored);
    if (result == VYR_CHECK_CURRENT) {
      Logger_LogDebug(engine->logger, context, "Item #%d does not need an update: %s", hit, IdOf(stored));
    } else if (result == VYR_CHECK_GONE) {
      // Without applyDeletes, an item gone at the source keeps its record and is only counted as
      // checked.
      if (applyDeletes != 0) {
        stored->changeKind = VYR_CHANGE_DELETED;
        int del = VyrRegistry_DeleteItem(engine->registry, ConnectorId(engine), DataSourceName(engine), IdOf(stored));
        if (del == 0) {
          PrintChange(engine, stored);
          ++deleted;
        } else {
          Logger_LogError(engine->logger, context, del, "Failed to delete the record for item %s", IdOf(stored));
        }
      }
    } else if (result == VYR_CHECK_CHANGED) {
      // The timestamp flag is cleared before the load, and after a successful load the earlier
      // flags are ORed back in.
      VyrItemFlags kept = stored->flags;
      stored->flags &= ~VYR_ITEM_HAS_TIMESTAMP;
      int load = VyrLoadItem(ConnectorId(engine), engine->connection, stored);
      if (load != 0) {
        Logger_LogError(engine->logger, context, load, "Item %s could not be loaded; its stored record is kept",
                        IdOf(stored));
      } else {
        stored->flags |= kept;
        TextFailure failure;
        bool withText = ExtractForStore(engine, stored, context, &failure);
        MapUsers(engine, stored);
        // Times are converted only when the flag is set; otherwise a warning is logged and the
        // item is stored with the times it holds.
        if ((stored->flags & VYR_ITEM_HAS_TIMESTAMP) != 0) {
          ConvertItemTimes(engine, stored, context, nullptr, nullptr);
        } else {
          Logger_LogWarning(engine->logger, context, VYR_ENGINE_NULL, "Updated timestamp not provided by connector");
        }
        if (Store(engine, stored, context) == 0) {
          ++updated;
          if (!withText) textless.Add(stored, failure);
        }
      }
    } else {
      // Every unchecked item is counted, but only the first one's reason is kept for the console
      // warning.
      if (unchecked++ == 0) why = LastErrorText();
      Logger_LogError(engine->logger, context, result, "Item %s could not be checked", IdOf(stored));
    }
    VyrImportItem_Delete(stored);
  }
  VyrRegistry_CloseSearch(engine->registry, set);
  VyrRegistry_Index(engine->registry, 0);
  VyrDisconnect(ConnectorId(engine), engine->connection);
  engine->connection = nullptr;
  // hits counts every stored record, including those that were skipped or could not be checked.
  Logger_LogInfo(engine->logger, context, "%d items checked", static_cast<int>(hits));
  if (applyDeletes != 0) Logger_LogInfo(engine->logger, context, "%d items deleted", deleted);
  Logger_LogInfo(engine->logger, context, "%d items updated", updated);
  // The run still succeeds, but a console user must learn that it checked
  // less than it was asked to, whatever the log level.
  if (unchecked > 0 && engine->consoleMode == 1) {
    fprintf(stderr, "WARNING: %d of %d items could not be checked; their records are kept: %s\n", unchecked,
            static_cast<int>(hits), why.empty() ? "(no reason given)" : why.c_str());
    fflush(stderr);
  }
  textless.WarnAtEnd(engine, updated);
  return 0;
}

KVO_API int VyrEngine_ProcessSingleItem(VyrEngine* engine, const char* itemId) {
  const char* context = "VyrEngine_ProcessSingleItem";
  if (int rc = CheckRunnable(engine)) return rc;
  if (itemId == nullptr) return VyrSetLastError(VyrErrorInvalidArgument, "No item id given");
  Logger_LogInfo(engine->logger, context, "Loading item %s", itemId);
  VyrImportItem* item = VyrImportItem_New(itemId, nullptr);
  int result = 0;
  TextlessItems textless;
  // The load uses whatever connection the engine holds; this run does not connect for it.
  int load = VyrLoadItem(ConnectorId(engine), engine->connection, item);
  if (load != 0) {
    Logger_LogWarning(engine->logger, context, load, "Item could not be found");
    // After a failed load, the stored record decides. With no record, the lookup's failure code is
    // returned and nothing changes.
    result = VyrRegistry_GetItem(engine->registry, item, 0, ConnectorId(engine), DataSourceName(engine), itemId);
    // GoneAtSource is false both when the connector reports the item present and when it cannot be
    // asked, so in either case the record is kept.
    if (result == 0 && !GoneAtSource(engine, item, context)) {
      // A load also fails for an item that is there but cannot be read now
      // (no access, a share away): its record stays.
      Logger_LogWarning(engine->logger, context, load, "Item %s could not be loaded; its stored record is kept",
                        itemId);
      result = load;
    } else if (result == 0) {
      Logger_LogInfo(engine->logger, context, "Deleting record for previously indexed item");
      // The change kind is set so that PrintChange reports a deletion.
      item->changeKind = VYR_CHANGE_DELETED;
      result = VyrRegistry_DeleteItem(engine->registry, ConnectorId(engine), DataSourceName(engine), IdOf(item));
      if (result == 0) {
        PrintChange(engine, item);
      } else {
        Logger_LogError(engine->logger, context, result, "Failed to delete the record for item %s", IdOf(item));
      }
    }
  } else {
    if ((item->flags & VYR_ITEM_NO_EXTRACTION) == 0)
      Logger_LogDebug(engine->logger, context, "Extracting text from item");
    ConvertItemTimes(engine, item, context, nullptr, nullptr);
    TextFailure failure;
    bool withText = ExtractForStore(engine, item, context, &failure);
    MapUsers(engine, item);
    result = VyrRegistry_PutItem(engine->registry, item, ConnectorId(engine), DataSourceName(engine));
    if (result != 0) {
      Logger_LogError(engine->logger, context, result, "Item could not be saved");
    } else {
      PrintChange(engine, item);
      Logger_LogInfo(engine->logger, context, "Item saved");
      if (!withText) textless.Add(item, failure);
    }
  }
  VyrImportItem_Delete(item);
  VyrRegistry_Index(engine->registry, 0);
  // Only a connection the engine already held is closed, and it is cleared for the next run.
  if (engine->connection != nullptr) {
    VyrDisconnect(ConnectorId(engine), engine->connection);
    engine->connection = nullptr;
  }
  // The textless count serves as the stored count; with a single item the warning speaks of that
  // one item alone.
  textless.WarnAtEnd(engine, textless.count());
  return result;
}
