#include "change_queue.h"

#include <vector>

namespace folderconnector {

bool IsBelow(const std::string& path, const std::string& directory) {
  if (directory.empty()) return !path.empty();
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

namespace {

bool Touches(const ChangeEvent& queued, const std::string& path) {
  if (queued.action == ChangeAction::Renamed) {
    return queued.path == path || queued.oldPath == path || IsBelow(path, queued.path) ||
           IsBelow(path, queued.oldPath);
  }
  return queued.directory && (queued.path == path || IsBelow(path, queued.path));
}

}  // namespace

long ChangeQueue::MergeTarget(const std::string& path) const {
  for (long i = static_cast<long>(events_.size()) - 1; i >= 0; --i) {
    const ChangeEvent& queued = events_[static_cast<size_t>(i)];
    if (Touches(queued, path)) return -1;
    if (!queued.directory && queued.path == path) return i;
  }
  return -1;
}

void ChangeQueue::AddFileLocked(const ChangeEvent& event) {
  long at = MergeTarget(event.path);
  if (at < 0) {
    events_.push_back(event);
    return;
  }
  ChangeEvent& queued = events_[static_cast<size_t>(at)];
  const bool removed = event.action == ChangeAction::Removed;
  switch (queued.action) {
    case ChangeAction::Created:
      // Made and gone again while waiting: nothing ever needs doing.
      if (removed) events_.erase(events_.begin() + at);
      break;
    case ChangeAction::Updated:
      if (removed) queued.action = ChangeAction::Removed;
      break;
    case ChangeAction::Removed:
      // Gone and back: whatever was stored must be replaced.
      if (!removed) queued.action = ChangeAction::Updated;
      break;
    case ChangeAction::Renamed:
      break;
  }
}

void ChangeQueue::AddRenameLocked(const ChangeEvent& event) {
  if (event.directory) {
    // Changes waiting below the old directory move behind the rename, under
    // their new names.
    std::vector<ChangeEvent> moved;
    for (size_t i = 0; i < events_.size();) {
      ChangeEvent& queued = events_[i];
      if (queued.action != ChangeAction::Renamed && IsBelow(queued.path, event.oldPath)) {
        queued.path = event.path + queued.path.substr(event.oldPath.size());
        moved.push_back(queued);
        events_.erase(events_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    events_.push_back(event);
    for (const ChangeEvent& change : moved) AddLocked(change);
    return;
  }
  long at = MergeTarget(event.oldPath);
  if (at >= 0 && events_[static_cast<size_t>(at)].action != ChangeAction::Removed) {
    ChangeAction waiting = events_[static_cast<size_t>(at)].action;
    events_.erase(events_.begin() + at);
    if (waiting == ChangeAction::Created) {
      // The old name was never delivered: the file is simply new.
      AddFileLocked({ChangeAction::Created, event.path, "", false});
      return;
    }
    events_.push_back(event);
    AddFileLocked({ChangeAction::Updated, event.path, "", false});
    return;
  }
  events_.push_back(event);
}

void ChangeQueue::AddLocked(const ChangeEvent& event) {
  if (event.action == ChangeAction::Renamed) {
    AddRenameLocked(event);
  } else if (event.directory) {
    events_.push_back(event);
  } else {
    AddFileLocked(event);
  }
}

void ChangeQueue::Add(const ChangeEvent& event) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    AddLocked(event);
  }
  ready_.notify_all();
}

bool ChangeQueue::Take(ChangeEvent& event, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!ready_.wait_for(hold, wait, [this] { return !events_.empty(); })) return false;
  event = std::move(events_.front());
  events_.pop_front();
  return true;
}

void ChangeQueue::Wake() { ready_.notify_all(); }

size_t ChangeQueue::Size() {
  std::lock_guard<std::mutex> hold(lock_);
  return events_.size();
}

}  // namespace folderconnector
