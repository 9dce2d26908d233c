#include "change_monitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "change_queue.h"
#include "connector_state.h"
#include "connectorbase/connector_api.h"
#include "folder_scan.h"
#include "name_filter.h"
#include "tree_paths.h"

namespace folderconnector {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// The two halves of one rename arrive together; a half still alone after
// this long had its partner outside the tree.
constexpr auto kRenameWait = std::chrono::milliseconds(50);
constexpr auto kTakeWait = std::chrono::milliseconds(100);
constexpr int kMonitorError = 3022;

using Clock = std::chrono::steady_clock;

struct PendingMove {
  std::string path;
  bool directory;
  Clock::time_point deadline;
};

}  // namespace

struct ChangeMonitor {
  std::string start;
  int inotifyFd = -1;
  int stopFd = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  ChangeQueue queue;
  std::unordered_map<int, std::string> watches;  // descriptor: directory below the start ("" itself)
  int rootWatch = -1;
  std::map<uint32_t, PendingMove> moves;  // by cookie
  // The accepted files of the tree as the notifications tell (relative);
  // a scan after lost notifications reports those it no longer finds.
  std::set<std::string> known;
  // Set once by the thread when it ends on its own.
  std::atomic<bool> ended{false};
  int endCode = 0;
  int endError = 0;
  std::string endText;
};

namespace {

std::string Full(const ChangeMonitor* m, const std::string& relative) {
  return JoinPath(m->start, relative);
}

// What a scan of the whole tree found: its accepted files and the watches
// of its directories.
struct TreeTally {
  std::set<std::string> files;
  std::set<int> watches;
};

void Know(ChangeMonitor* m, const std::string& path) {
  m->known.insert(path);
}

void Unknow(ChangeMonitor* m, const std::string& path) {
  m->known.erase(path);
}

// The known files below directory relative ('0' follows '/').
std::pair<std::set<std::string>::iterator, std::set<std::string>::iterator> KnownBelow(ChangeMonitor* m,
                                                                                       const std::string& relative) {
  if (relative.empty()) return {m->known.begin(), m->known.end()};
  return {m->known.lower_bound(relative + "/"), m->known.lower_bound(relative + "0")};
}

void UnknowTree(ChangeMonitor* m, const std::string& relative) {
  auto [from, to] = KnownBelow(m, relative);
  m->known.erase(from, to);
}

void RenameKnownTree(ChangeMonitor* m, const std::string& from, const std::string& to) {
  auto [first, last] = KnownBelow(m, from);
  std::vector<std::string> moved(first, last);
  m->known.erase(first, last);
  for (const std::string& path : moved) m->known.insert(to + path.substr(from.size()));
}

// Watches directory relative and everything below it; with queueFiles each
// accepted file found is queued as new (its creation may have come before
// the watch). Every accepted file found becomes known, and goes into the
// tally when there is one. False when the directory itself cannot be
// watched.
bool WatchTree(ChangeMonitor* m, const std::string& relative, bool queueFiles, TreeTally* tally = nullptr) {
  std::vector<std::string> todo{relative};
  bool first = true;
  bool ok = true;
  while (!todo.empty() && !m->stopping) {
    std::string dir = todo.back();
    todo.pop_back();
    int fd = OpenBeneath(m->start.c_str(), dir, O_RDONLY | O_DIRECTORY);
    int wd = -1;
    int error = 0;
    if (fd >= 0) {
      // Through the descriptor: the directory watched is the one opened
      // beneath the start, whatever its path turned into meanwhile.
      std::string self = "/proc/self/fd/" + std::to_string(fd);
      wd = inotify_add_watch(m->inotifyFd, self.c_str(), kWatchMask);
      error = errno;
    } else {
      error = -fd;
    }
    if (wd < 0) {
      if (fd >= 0) close(fd);
      if (first) ok = false;
      LogConnectorMessage(3, kMonitorError, "Unable to watch directory \"%s\" for changes: %s", Full(m, dir).c_str(),
                          strerror(error));
      first = false;
      continue;
    }
    if (first && dir.empty()) m->rootWatch = wd;
    first = false;
    m->watches[wd] = dir;
    if (tally != nullptr) tally->watches.insert(wd);
    std::vector<DirEntry> entries;
    ListDirectory(fd, entries);
    for (const DirEntry& entry : entries) {
      const std::string& name = entry.name;
      // The listing gives the type; only a file system that does not costs a stat.
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (!NameRepresentable(name.c_str())) continue;
      const std::string path = JoinPath(dir, name);
      if (type == DT_DIR) {
        todo.push_back(path);
      } else if (IsNameSelected(name.c_str())) {
        // Links and special files are never items, but a name still there
        // is not reported gone.
        if (tally != nullptr) tally->files.insert(path);
        if (type != DT_REG) continue;
        if (queueFiles) m->queue.Add({ChangeAction::Created, path, "", false});
        Know(m, path);
      }
    }
    close(fd);
  }
  return ok;
}

// Forgets the watches of directory relative and below it.
void UnwatchTree(ChangeMonitor* m, const std::string& relative, bool remove) {
  for (auto it = m->watches.begin(); it != m->watches.end();) {
    if (it->second == relative || IsBelow(it->second, relative)) {
      if (remove) inotify_rm_watch(m->inotifyFd, it->first);
      it = m->watches.erase(it);
    } else {
      ++it;
    }
  }
}

void RenameWatches(ChangeMonitor* m, const std::string& from, const std::string& to) {
  for (auto& [wd, dir] : m->watches) {
    if (dir == from) {
      dir = to;
    } else if (IsBelow(dir, from)) {
      dir = to + dir.substr(from.size());
    }
  }
}

void End(ChangeMonitor* m, int code, int error, const std::string& text) {
  m->endCode = code;
  m->endError = error;
  m->endText = text;
  m->ended = true;
  m->queue.Wake();
}

void QueueRemoval(ChangeMonitor* m, const PendingMove& move) {
  if (move.directory) {
    UnwatchTree(m, move.path, true);
    UnknowTree(m, move.path);
    m->queue.Add({ChangeAction::Removed, move.path, "", true});
  } else if (IsNameSelected(move.path.c_str())) {
    Unknow(m, move.path);
    m->queue.Add({ChangeAction::Removed, move.path, "", false});
  }
}

void FlushMoves(ChangeMonitor* m, bool all) {
  const auto now = Clock::now();
  for (auto it = m->moves.begin(); it != m->moves.end();) {
    if (all || it->second.deadline <= now) {
      QueueRemoval(m, it->second);
      it = m->moves.erase(it);
    } else {
      ++it;
    }
  }
}

void MovedTo(ChangeMonitor* m, uint32_t cookie, const std::string& path, bool directory) {
  auto half = m->moves.find(cookie);
  if (half == m->moves.end() || half->second.directory != directory) {
    // Came in from outside the tree: new here.
    if (directory) {
      WatchTree(m, path, true);
    } else if (IsNameSelected(path.c_str())) {
      Know(m, path);
      m->queue.Add({ChangeAction::Updated, path, "", false});
    }
    return;
  }
  PendingMove from = half->second;
  m->moves.erase(half);
  if (directory) {
    RenameWatches(m, from.path, path);
    RenameKnownTree(m, from.path, path);
    m->queue.Add({ChangeAction::Renamed, path, from.path, true});
    return;
  }
  const bool oldTaken = IsNameSelected(from.path.c_str()) != 0;
  const bool newTaken = IsNameSelected(path.c_str()) != 0;
  if (oldTaken) Unknow(m, from.path);
  if (newTaken) Know(m, path);
  if (oldTaken && newTaken) {
    m->queue.Add({ChangeAction::Renamed, path, from.path, false});
  } else if (oldTaken) {
    m->queue.Add({ChangeAction::Removed, from.path, "", false});
  } else if (newTaken) {
    // Saved through a name the patterns leave out.
    m->queue.Add({ChangeAction::Updated, path, "", false});
  }
}

void Rescan(ChangeMonitor* m) {
  const char* source = State().DataSource != nullptr ? State().DataSource : "";
  LogConnectorMessage(3, kMonitorError,
                      "Change notifications were lost for data source \"%s\" (queue overflow); scanning \"%s\" again",
                      source, m->start.c_str());
  FlushMoves(m, true);
  // Every file there now is queued; every file known before and no longer
  // found went while the notifications were lost, deleted or renamed away.
  TreeTally tally;
  std::set<std::string> before;
  before.swap(m->known);
  WatchTree(m, "", true, &tally);
  for (const std::string& path : before) {
    if (tally.files.count(path) == 0) m->queue.Add({ChangeAction::Removed, path, "", false});
  }
  // Watches of directories that went meanwhile may have lost their end
  // notice too.
  for (auto it = m->watches.begin(); it != m->watches.end();) {
    it = tally.watches.count(it->first) != 0 ? std::next(it) : m->watches.erase(it);
  }
}

// False when the monitor cannot go on.
bool HandleEvent(ChangeMonitor* m, const struct inotify_event* event) {
  if (event->mask & IN_Q_OVERFLOW) {
    Rescan(m);
    return true;
  }
  auto watch = m->watches.find(event->wd);
  if (watch == m->watches.end()) return true;
  const std::string dir = watch->second;
  if (event->wd == m->rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
    End(m, kMonitorError, 0, "The start path \"" + m->start + "\" was removed, moved or unmounted");
    return false;
  }
  if (event->mask & IN_IGNORED) {
    m->watches.erase(watch);
    return true;
  }
  if (event->len == 0 || event->name[0] == '\0') return true;
  if (!NameRepresentable(event->name)) {
    LogConnectorMessage(3, 0, "File name cannot be represented in an item id - \"%s\"",
                        JoinPath(Full(m, dir), event->name).c_str());
    return true;
  }
  const std::string path = JoinPath(dir, event->name);
  const bool directory = (event->mask & IN_ISDIR) != 0;
  if (event->mask & IN_MOVED_FROM) {
    m->moves[event->cookie] = {path, directory, Clock::now() + kRenameWait};
  } else if (event->mask & IN_MOVED_TO) {
    MovedTo(m, event->cookie, path, directory);
  } else if (directory) {
    if (event->mask & IN_CREATE) {
      WatchTree(m, path, true);
    } else if (event->mask & IN_DELETE) {
      UnwatchTree(m, path, false);
      UnknowTree(m, path);
      m->queue.Add({ChangeAction::Removed, path, "", true});
    }
  } else if (IsNameSelected(path.c_str())) {
    if (event->mask & IN_DELETE) {
      Unknow(m, path);
      m->queue.Add({ChangeAction::Removed, path, "", false});
    } else if (event->mask & IN_CREATE) {
      Know(m, path);
      m->queue.Add({ChangeAction::Created, path, "", false});
    } else if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      Know(m, path);
      m->queue.Add({ChangeAction::Updated, path, "", false});
    }
  }
  return true;
}

void MonitorThread(ChangeMonitor* m) {
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    int timeout = -1;
    if (!m->moves.empty()) {
      auto first = m->moves.begin()->second.deadline;
      for (const auto& [cookie, move] : m->moves) first = std::min(first, move.deadline);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    struct pollfd fds[2] = {{m->inotifyFd, POLLIN, 0}, {m->stopFd, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      End(m, kMonitorError, errno, "Error waiting for change notifications");
      return;
    }
    if (m->stopping || (fds[1].revents & POLLIN)) return;
    if (fds[0].revents & POLLIN) {
      for (;;) {
        ssize_t got = read(m->inotifyFd, buffer, sizeof buffer);
        if (got < 0) {
          if (errno == EAGAIN || errno == EINTR) break;
          End(m, kMonitorError, errno, "Error reading change notifications");
          return;
        }
        for (char* at = buffer; at < buffer + got;) {
          auto* event = reinterpret_cast<struct inotify_event*>(at);
          if (!HandleEvent(m, event)) return;
          at += sizeof(struct inotify_event) + event->len;
        }
      }
    }
    FlushMoves(m, false);
  }
}

void CloseMonitor(ChangeMonitor* m) {
  if (m->inotifyFd >= 0) close(m->inotifyFd);
  if (m->stopFd >= 0) close(m->stopFd);
  delete m;
}

// The change as an item, or null when it no longer concerns a file of the
// tree (the reason logged).
VyrImportItem* BuildItem(ChangeMonitor* m, const ChangeEvent& change) {
  const std::string path = Full(m, change.path);
  if (change.action == ChangeAction::Removed) {
    VyrImportItem* item = VyrImportItem_NewAcp(path.c_str(), "");
    if (item == nullptr) return nullptr;
    item->changeKind = VYR_CHANGE_DELETED;
    item->container = change.directory ? 1 : 0;
    return item;
  }
  struct stat st;
  int fd = -1;
  if (!change.directory) {
    fd = OpenRegularBeneath(m->start.c_str(), change.path, &st);
    const bool missing = fd == -ENOENT || fd == -ENOTDIR;
    // A renamed file that has gone again is still renamed: its removal follows.
    if (fd < 0 && !(change.action == ChangeAction::Renamed && missing)) {
      if (missing || fd == -EINVAL || fd == -ELOOP) {
        LogConnectorMessage(5, 0, "Not a regular file: %s", path.c_str());
      } else {
        ReportConnectorError(3002, -fd, "Unable to open file %s", path.c_str());
      }
      return nullptr;
    }
    if (fd >= 0 && st.st_size >= kMaxFileSize) {
      close(fd);
      LogConnectorMessage(4, 0, "Skipping file larger than 2GB - \"%s\"", path.c_str());
      return nullptr;
    }
  }
  VyrImportItem* item = VyrImportItem_NewAcp(path.c_str(), "");
  if (item != nullptr) {
    item->container = change.directory ? 1 : 0;
    AddSharedAs(item, path);
    if (change.action == ChangeAction::Renamed) {
      item->changeKind = VYR_CHANGE_RENAMED;
      VyrImportItem_SetAcpOldid(item, Full(m, change.oldPath).c_str());
    }
    if (fd >= 0) SetLastWrite(item, st.st_mtime);
  }
  if (fd >= 0) close(fd);
  return item;
}

}  // namespace

ChangeMonitor* StartChangeMonitor(const std::string& start) {
  auto* m = new ChangeMonitor;
  m->start = start;
  m->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m->inotifyFd < 0) {
    ReportConnectorError(3003, errno, "Unable to opening IO port for monitoring of \"%s\"", start.c_str());
    CloseMonitor(m);
    return nullptr;
  }
  m->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m->stopFd < 0) {
    ReportConnectorError(3003, errno, "Error starting change notification monitor thread");
    CloseMonitor(m);
    return nullptr;
  }
  // Every directory is watched before the connection is handed out, so no
  // change after Connect goes unseen.
  if (!WatchTree(m, "", false) || m->rootWatch < 0) {
    ReportConnectorError(VyrErrorConfiguration, errno, "Unable to open directrory for monitoring: \"%s\"",
                         start.c_str());
    CloseMonitor(m);
    return nullptr;
  }
  try {
    m->thread = std::thread(MonitorThread, m);
  } catch (const std::exception&) {
    ReportConnectorError(3003, EAGAIN, "Error starting change notification monitor thread");
    CloseMonitor(m);
    return nullptr;
  }
  return m;
}

int StopChangeMonitor(ChangeMonitor* m) {
  if (m == nullptr) return 0;
  m->stopping = true;
  uint64_t one = 1;
  if (write(m->stopFd, &one, sizeof one) < 0) {
    // The flag alone ends the thread at its next wake-up.
  }
  if (m->thread.joinable()) m->thread.join();
  CloseMonitor(m);
  return 0;
}

VyrImportItem* NextChangeItem(ChangeMonitor* m) {
  if (m == nullptr) {
    VyrSetLastError(VyrErrorInvalidArgument, "No monitoring connection is open");
    return nullptr;
  }
  for (;;) {
    if (VyrCheckBreak()) {
      LogConnectorMessage(3, 0, "Break event detected. Halting active monitoring.");
      return nullptr;
    }
    ChangeEvent change;
    if (m->queue.Take(change, kTakeWait)) {
      if (VyrImportItem* item = BuildItem(m, change)) return item;
      continue;
    }
    if (m->ended) {
      ReportConnectorError(m->endCode, m->endError, "%s", m->endText.c_str());
      return nullptr;
    }
  }
}

}  // namespace folderconnector
