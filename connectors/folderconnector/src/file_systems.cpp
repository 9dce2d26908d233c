#include "file_systems.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace folderconnector {
namespace {

constexpr const char* kMountTable = "/proc/self/mountinfo";

struct MountTable {
  // "<type> <source> <root> <mount point>" by mount id.
  std::map<uint64_t, std::string> byMount;
  // "<type> <source>" by device: the first mount of a device names it,
  // later ones are binds of it.
  std::map<dev_t, std::string> byDevice;
};

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(' ', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) fields.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return fields;
}

// A line reads "id parent major:minor root point options [tags...] - type
// source options"; blanks inside a field are written as "\040".
MountTable ReadMountTable() {
  MountTable table;
  FILE* file = fopen(kMountTable, "re");
  if (file == nullptr) return table;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  while ((length = getline(&line, &capacity, file)) > 0) {
    std::string text(line, static_cast<size_t>(length));
    if (text.back() == '\n') text.pop_back();
    const std::vector<std::string> fields = Fields(text);
    size_t mark = 6;
    while (mark < fields.size() && fields[mark] != "-") ++mark;
    unsigned int major = 0;
    unsigned int minor = 0;
    if (mark + 2 >= fields.size() || sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
    const uint64_t id = strtoull(fields[0].c_str(), nullptr, 10);
    const std::string typeSource = fields[mark + 1] + " " + fields[mark + 2];
    table.byMount[id] = typeSource + " " + fields[3] + " " + fields[4];
    table.byDevice.emplace(makedev(major, minor), typeSource);
  }
  free(line);
  fclose(file);
  return table;
}

// The mount and device of an open file; hasMount false when the kernel
// cannot tell the mount.
struct Place {
  bool known = false;
  bool hasMount = false;
  uint64_t mount = 0;
  dev_t device = 0;
};

Place PlaceOf(int fd) {
  Place place;
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return place;
  place.known = true;
  place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  place.hasMount = (sx.stx_mask & STATX_MNT_ID) != 0;
  place.mount = sx.stx_mnt_id;
  return place;
}

bool Knows(const MountTable& table, const Place& place) {
  return place.hasMount ? table.byMount.count(place.mount) != 0 : table.byDevice.count(place.device) != 0;
}

std::string Find(const MountTable& table, const Place& place) {
  if (!place.known) return "";
  if (place.hasMount) {
    auto found = table.byMount.find(place.mount);
    if (found != table.byMount.end()) return found->second;
  }
  auto found = table.byDevice.find(place.device);
  return found != table.byDevice.end() ? found->second : std::string();
}

// The cache, and a descriptor on the mount table that polls with an error
// once the table changed since the last poll: ids and device numbers freed
// by an unmount are given to the next file system mounted.
struct Cache {
  ~Cache() {
    if (watch >= 0) close(watch);
  }
  std::mutex lock;
  MountTable table;
  int watch = -1;
  bool read = false;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

bool TableChanged(Cache& cache) {
  if (cache.watch < 0) {
    cache.watch = open(kMountTable, O_RDONLY | O_CLOEXEC);
    return true;
  }
  struct pollfd watch = {cache.watch, POLLPRI, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0;
}

}  // namespace

std::string FileSystemOf(int fd) {
  const Place place = PlaceOf(fd);
  if (!place.known) return "";
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (TableChanged(cache) || !cache.read || !Knows(cache.table, place)) {
    cache.table = ReadMountTable();
    cache.read = true;
  }
  return Find(cache.table, place);
}

std::string FileSystemNow(int fd) {
  const Place place = PlaceOf(fd);
  return place.known ? Find(ReadMountTable(), place) : std::string();
}

bool SameFileSystem(const std::string& recorded, const std::string& now) {
  const std::vector<std::string> then = Fields(recorded);
  const std::vector<std::string> current = Fields(now);
  if (then.size() < 2 || current.size() < 2) return false;
  const size_t compared = then.size() == 2 || current.size() == 2 ? 2 : std::max(then.size(), current.size());
  for (size_t i = 0; i < compared; ++i) {
    if (i >= then.size() || i >= current.size() || then[i] != current[i]) return false;
  }
  return true;
}

}  // namespace folderconnector
