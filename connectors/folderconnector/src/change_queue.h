// The queue between the change monitor's thread and the caller: one entry
// per pending change, coalesced so that each name keeps its latest state.
#ifndef FOLDERCONNECTOR_CHANGE_QUEUE_H
#define FOLDERCONNECTOR_CHANGE_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace folderconnector {

enum class ChangeAction {
  Created,   // a name that did not exist before the change
  Updated,
  Removed,
  Renamed,   // oldPath to path
};

struct ChangeEvent {
  ChangeAction action = ChangeAction::Updated;
  std::string path;     // relative to the start directory
  std::string oldPath;  // of a rename
  bool directory = false;
};

class ChangeQueue {
public:
  // Queues a change. A file's change merges into the queued change of the
  // same name unless a rename or a directory change touching that name lies
  // between them; a file renamed while its creation or update still waits
  // takes that change along to its new name.
  void Add(const ChangeEvent& event);
  // The oldest change; false when none came within the wait.
  bool Take(ChangeEvent& event, std::chrono::milliseconds wait);
  // Wakes a waiting Take (the monitor ended).
  void Wake();
  size_t Size();

private:
  void AddLocked(const ChangeEvent& event);
  void AddFileLocked(const ChangeEvent& event);
  void AddRenameLocked(const ChangeEvent& event);
  // Index of the queued change of this file that a new change may merge
  // into, or -1.
  long MergeTarget(const std::string& path) const;

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<ChangeEvent> events_;
};

// True when path is below directory ("a/b" is below "a"; "a" is not).
bool IsBelow(const std::string& path, const std::string& directory);

}  // namespace folderconnector

#endif
