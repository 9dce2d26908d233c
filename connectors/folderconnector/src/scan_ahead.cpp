#include "scan_ahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "folder_scan.h"
#include "tree_paths.h"

namespace folderconnector {
namespace {

// Threads reading directories at once: listing and examining files is
// mostly waiting on the file system, which serves several readers at once.
constexpr int kWalkers = 3;

// Whether an entry is a directory (not a link to one): the listing's file
// type when it gives one, else the entry's own status.
bool IsDirectory(int dirFd, const DirEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat st;
  return fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Lists relative and examines its files; its subdirectories to visit go to
// pending so that they come off it in reverse listing order.
ScanListing ReadListing(const std::string& start, const std::string& relative, const ScanAhead::Judge& judge,
                        std::vector<std::string>& pending) {
  ScanListing listing;
  listing.relative = relative;
  std::vector<DirEntry> names;
  int fd = OpenBeneath(start.c_str(), relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0 || !ListDirectory(fd, names)) {
    listing.error = fd < 0 ? -fd : (errno != 0 ? errno : EIO);
    if (fd >= 0) close(fd);
    return listing;
  }
  listing.entries.reserve(names.size());
  const std::string path = JoinPath(start, relative);
  for (DirEntry& name : names) {
    ScanEntry entry;
    const bool directory = IsDirectory(fd, name);
    entry.name = std::move(name.name);
    if (directory) {
      entry.directory = true;
      if (NameRepresentable(entry.name.c_str())) pending.push_back(JoinPath(relative, entry.name));
    } else {
      struct stat st;
      if (fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.statError = errno;
      } else {
        entry.mode = st.st_mode;
        entry.size = st.st_size;
        entry.lastWrite = st.st_mtime;
        judge(path, entry);
      }
    }
    listing.entries.push_back(std::move(entry));
  }
  close(fd);
  return listing;
}

}  // namespace

ScanAhead::ScanAhead(const std::string& start, Judge judge, size_t maxLead)
    : start_(start), judge_(std::move(judge)), maxLead_(maxLead) {
  auto root = std::make_shared<Slot>();
  queued_.push_back(root);
  order_.push_back(root);
  for (int n = 0; n < kWalkers; ++n) threads_.emplace_back([this] { Walk(); });
}

ScanAhead::~ScanAhead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ScanAhead::Read(const SlotPtr& slot, std::unique_lock<std::mutex>& hold) {
  slot->state = Slot::kReading;
  hold.unlock();
  std::vector<std::string> subdirectories;
  ScanListing listing = ReadListing(start_, slot->relative, judge_, subdirectories);
  hold.lock();
  for (std::string& relative : subdirectories) {
    auto child = std::make_shared<Slot>();
    child->relative = std::move(relative);
    slot->children.push_back(child);
    queued_.push_back(std::move(child));
  }
  readyEntries_ += listing.entries.size();
  slot->listing = std::move(listing);
  slot->state = Slot::kReady;
  ready_.notify_all();
  for (size_t n = 0; n < slot->children.size() && n < threads_.size(); ++n) work_.notify_one();
}

bool ScanAhead::Next(ScanListing& listing) {
  std::unique_lock<std::mutex> hold(lock_);
  if (order_.empty()) return false;
  SlotPtr slot = std::move(order_.back());
  order_.pop_back();
  // One that no walking thread has taken yet is read here: the scan never
  // waits on threads that wait for it to make room.
  if (slot->state == Slot::kQueued) Read(slot, hold);
  ready_.wait(hold, [&] { return slot->state == Slot::kReady; });
  for (SlotPtr& child : slot->children) order_.push_back(std::move(child));
  const bool wasFull = readyEntries_ >= maxLead_;
  readyEntries_ -= slot->listing.entries.size();
  const bool madeRoom = wasFull && readyEntries_ < maxLead_;
  listing = std::move(slot->listing);
  hold.unlock();
  if (madeRoom) work_.notify_all();
  return true;
}

void ScanAhead::Walk() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [this] { return stop_ || (!queued_.empty() && readyEntries_ < maxLead_); });
    if (stop_) return;
    SlotPtr slot = std::move(queued_.back());
    queued_.pop_back();
    if (slot->state == Slot::kQueued) Read(slot, hold);
  }
}

}  // namespace folderconnector
