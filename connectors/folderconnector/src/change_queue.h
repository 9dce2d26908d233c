// The queue between the change monitor's thread and the caller: one entry
// per pending change, coalesced so that each name keeps its latest state.
#ifndef FOLDERCONNECTOR_CHANGE_QUEUE_H
#define FOLDERCONNECTOR_CHANGE_QUEUE_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace folderconnector {

enum class ChangeAction {
  Created,  // a name that did not exist before the change
  Updated,
  Removed,
  Renamed,  // oldPath to path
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
  struct Entry {
    ChangeEvent event;
    uint64_t order;
  };
  using Position = std::list<Entry>::iterator;

  void AddLocked(const ChangeEvent& event);
  void AddFileLocked(const ChangeEvent& event);
  void AddRenameLocked(const ChangeEvent& event);
  void Append(const ChangeEvent& event);
  void Forget(Position at);
  // The queued change of this file that a new change may merge into, or
  // the end: found by name, then refused when a rename or directory change
  // on the name or one of its directories came after it.
  Position MergeTarget(const std::string& path);

  std::mutex lock_;
  std::condition_variable ready_;
  std::list<Entry> events_;
  uint64_t nextOrder_ = 1;
  // The latest queued plain file change of each name.
  std::unordered_map<std::string, Position> files_;
  // The order of the latest queued rename or directory change naming a
  // path (either name of a rename).
  std::unordered_map<std::string, uint64_t> barriers_;
};

// True when path is below directory ("a/b" is below "a"; "a" is not).
bool IsBelow(const std::string& path, const std::string& directory);

}  // namespace folderconnector

#endif
