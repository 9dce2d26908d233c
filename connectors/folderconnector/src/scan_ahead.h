// The file-system side of a scan, on a thread of its own: the directories
// in the order the scan visits them, each listed and its files examined,
// so that the scan's caller can do other work (its registry reads) while
// the tree is walked.
#ifndef FOLDERCONNECTOR_SCAN_AHEAD_H
#define FOLDERCONNECTOR_SCAN_AHEAD_H

#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connectorbase/import_item.h"
#include "name_filter.h"

namespace folderconnector {

struct ItemDeleter {
  void operator()(VyrImportItem* item) const { VyrImportItem_Delete(item); }
};

// An entry as the walk found it. A directory's subtree is walked when its
// name can be an item id; a file's status is read once, here, and what the
// scan would make of it prepared on the walk's thread too.
struct ScanEntry {
  std::string name;
  bool directory = false;
  int statError = 0;  // files: 0, or errno when the file is gone meanwhile
  mode_t mode = 0;
  long long size = 0;
  time_t lastWrite = 0;
  // Set by the preparer: for regular files, what Includes and Excludes say.
  bool representable = false;
  NameVerdict verdict = NameVerdict::kNotIncluded;
  std::unique_ptr<VyrImportItem, ItemDeleter> item;  // the same, when the scan may want it
};

// One directory: its path below the start directory and its entries in
// the scan's order, or the errno that kept it from being read.
struct ScanListing {
  std::string relative;
  int error = 0;
  std::vector<ScanEntry> entries;
};

class ScanAhead {
public:
  // Prepares a file entry of the directory at the full path given, on a
  // walking thread: logs nothing and reads only what stays fixed while a
  // scan runs.
  using Judge = std::function<void(const std::string& directory, ScanEntry& entry)>;

  // How far the walk may run ahead of the scan, in entries not yet taken:
  // memory stays bounded however large the tree.
  static constexpr size_t kDefaultLead = 32768;

  // Starts walking start at once.
  ScanAhead(const std::string& start, Judge judge, size_t maxLead = kDefaultLead);
  // Stops the walk, even midway.
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The next directory in the scan's order, waiting for it; false once the
  // tree is done.
  bool Next(ScanListing& listing);

private:
  // A directory to read: queued for the walking threads, being read, or
  // ready with its listing and the slots of its subdirectories.
  struct Slot {
    std::string relative;
    enum { kQueued, kReading, kReady } state = kQueued;
    ScanListing listing;
    std::vector<std::shared_ptr<Slot>> children;  // in listing order
  };
  using SlotPtr = std::shared_ptr<Slot>;

  void Walk();
  // Reads a queued slot's directory without the lock held; takes it back.
  void Read(const SlotPtr& slot, std::unique_lock<std::mutex>& hold);

  const std::string start_;
  const Judge judge_;
  const size_t maxLead_;
  std::mutex lock_;
  std::condition_variable ready_;  // a slot became ready
  std::condition_variable work_;   // a slot was queued, room was made, or the walk stops
  std::vector<SlotPtr> queued_;    // for the walking threads, the next last
  std::vector<SlotPtr> order_;     // the scan's order, the next last
  size_t readyEntries_ = 0;        // in ready slots not taken: bounds the lead
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace folderconnector

#endif
