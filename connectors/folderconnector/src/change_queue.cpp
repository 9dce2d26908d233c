/*
 * Holds the pending changes in arrival order in a list, guarded by one mutex. Each plain file
 * change is merged into the latest queued change of the same name. Add hands the change to
 * AddLocked, which sends renames to AddRenameLocked, directory changes straight to Append and file
 * changes to AddFileLocked. Append gives each entry a rising order and indexes it in files_ or, as
 * a barrier, in barriers_. MergeTarget compares those orders so that no merge crosses a later
 * barrier. Forget must run before an entry is erased or taken, so that neither index keeps an
 * iterator to a removed node.
 */
#include "change_queue.h"

#include <vector>

namespace folderconnector {

bool IsBelow(const std::string& path, const std::string& directory) {
  // The start directory is written "", so every non-empty path counts as below it.
  if (directory.empty()) return !path.empty();
  // The '/' test keeps "ab" from counting as below "a", while "a/b" does.
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

namespace {

// Renames and directory changes are never merged into; they only fence off merges across them.
bool IsBarrier(const ChangeEvent& event) {
  return event.action == ChangeAction::Renamed || event.directory;
}

}  // namespace

ChangeQueue::Position ChangeQueue::MergeTarget(const std::string& path) {
  auto found = files_.find(path);
  if (found == files_.end()) return events_.end();
  // Any barrier with a larger order than this one was queued after the candidate.
  const uint64_t order = found->second->order;
  auto after = [&](const std::string& name) {
    auto barrier = barriers_.find(name);
    return barrier != barriers_.end() && barrier->second > order;
  };
  // The name itself and each directory above it, the start directory too.
  if (after(path) || after("")) return events_.end();
  // For "a/b/f" this tests "a" and then "a/b", the directory prefixes that end at each slash.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (after(path.substr(0, slash))) return events_.end();
  }
  return found->second;
}

void ChangeQueue::Append(const ChangeEvent& event) {
  // nextOrder_ starts at 1 and only grows, so a later entry always has the larger order, and an
  // overwritten barrier keeps the newest order.
  events_.push_back({event, nextOrder_++});
  Position at = std::prev(events_.end());
  if (event.action == ChangeAction::Renamed) {
    // Both names fence: a later change to either the new or the old name must not merge into a
    // change queued before the rename.
    barriers_[event.path] = at->order;
    barriers_[event.oldPath] = at->order;
  } else if (event.directory) {
    barriers_[event.path] = at->order;
  } else {
    // A newer change to the same name replaces the index entry, so files_ points at the most
    // recent one.
    files_[event.path] = at;
  }
}

// Drops the index entries that point at a change leaving the queue.
void ChangeQueue::Forget(Position at) {
  const ChangeEvent& event = at->event;
  auto unbar = [&](const std::string& name) {
    auto barrier = barriers_.find(name);
    // A barrier is dropped only while it still carries this entry's order, so a newer barrier on
    // the same name survives.
    if (barrier != barriers_.end() && barrier->second == at->order) barriers_.erase(barrier);
  };
  if (event.action == ChangeAction::Renamed) {
    unbar(event.path);
    unbar(event.oldPath);
  } else if (event.directory) {
    unbar(event.path);
  } else {
    auto file = files_.find(event.path);
    // The same guard applies to files: the index may already point at a newer entry for this name.
    if (file != files_.end() && file->second == at) files_.erase(file);
  }
}

void ChangeQueue::AddFileLocked(const ChangeEvent& event) {
  Position at = MergeTarget(event.path);
  if (at == events_.end()) {
    Append(event);
    return;
  }
  ChangeEvent& queued = at->event;
  const bool removed = event.action == ChangeAction::Removed;
  // Queued Created plus Updated stays Created, and Created plus Removed disappears. Updated plus
  // Removed becomes Removed, and Removed plus Created or Updated becomes Updated.
  switch (queued.action) {
    case ChangeAction::Created:
      // Made and gone again while waiting: nothing ever needs doing.
      if (removed) {
        Forget(at);
        events_.erase(at);
      }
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
    // Renames below the old directory stay where they are. Every other change below it leaves the
    // list to be queued again.
    for (Position at = events_.begin(); at != events_.end();) {
      ChangeEvent& queued = at->event;
      if (queued.action != ChangeAction::Renamed && IsBelow(queued.path, event.oldPath)) {
        Forget(at);
        // With oldPath "a" and path "b", "a/x/f" becomes "b/x/f".
        queued.path = event.path + queued.path.substr(event.oldPath.size());
        moved.push_back(std::move(queued));
        at = events_.erase(at);
      } else {
        ++at;
      }
    }
    // The rename goes in first, so its barrier on the new name stops the moved changes from
    // merging into anything queued earlier under that name. They can still merge with one another.
    Append(event);
    for (const ChangeEvent& change : moved) AddLocked(change);
    return;
  }
  // A file rename may take along a change still waiting under its old name.
  Position at = MergeTarget(event.oldPath);
  // A waiting removal of the old name is left alone, and the rename is simply appended after it.
  if (at != events_.end() && at->event.action != ChangeAction::Removed) {
    ChangeAction waiting = at->event.action;
    Forget(at);
    events_.erase(at);
    if (waiting == ChangeAction::Created) {
      // The old name was never delivered: the file is simply new.
      AddFileLocked({ChangeAction::Created, event.path, "", false});
      return;
    }
    Append(event);
    // The rename appended just before is a barrier on the new name, so this Updated lands after it
    // instead of merging into an older change.
    AddFileLocked({ChangeAction::Updated, event.path, "", false});
    return;
  }
  Append(event);
}

void ChangeQueue::AddLocked(const ChangeEvent& event) {
  if (event.action == ChangeAction::Renamed) {
    AddRenameLocked(event);
  } else if (IsBarrier(event)) {
    Append(event);
  } else {
    AddFileLocked(event);
  }
}

void ChangeQueue::Add(const ChangeEvent& event) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    AddLocked(event);
  }
  // Waiters are notified after the lock is released, so a woken Take does not block on it at once.
  ready_.notify_all();
}

bool ChangeQueue::Take(ChangeEvent& event, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate makes Take return false only when the queue is still empty after the full wait.
  if (!ready_.wait_for(hold, wait, [this] { return !events_.empty(); })) return false;
  // Forget reads the front entry's path and order, so it must run before the event is moved out.
  Forget(events_.begin());
  event = std::move(events_.front().event);
  events_.pop_front();
  return true;
}

void ChangeQueue::Wake() {
  ready_.notify_all();
}

size_t ChangeQueue::Size() {
  std::lock_guard<std::mutex> hold(lock_);
  return events_.size();
}

}  // namespace folderconnector
