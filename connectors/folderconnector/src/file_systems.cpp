#include "file_systems.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace folderconnector {
namespace {

constexpr const char* kMountTable = "/proc/self/mountinfo";

// Every mount's "<type> <source>" by its device. A line reads
// "id parent major:minor root point options [tags...] - type source options".
std::map<dev_t, std::string> ReadMountTable() {
  std::map<dev_t, std::string> mounts;
  FILE* table = fopen(kMountTable, "re");
  if (table == nullptr) return mounts;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, table) > 0) {
    unsigned int major = 0;
    unsigned int minor = 0;
    if (sscanf(line, "%*s %*s %u:%u", &major, &minor) != 2) continue;
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t mark = text.find(" - ");
    if (mark == std::string::npos) continue;
    const size_t typeStart = mark + 3;
    const size_t typeEnd = text.find(' ', typeStart);
    if (typeEnd == std::string::npos) continue;
    const size_t sourceEnd = text.find(' ', typeEnd + 1);
    // The first mount of a device names it; later ones are binds of it.
    mounts.emplace(makedev(major, minor),
                   text.substr(typeStart, sourceEnd == std::string::npos ? std::string::npos : sourceEnd - typeStart));
  }
  free(line);
  fclose(table);
  return mounts;
}

std::string Find(const std::map<dev_t, std::string>& mounts, dev_t device) {
  auto found = mounts.find(device);
  return found != mounts.end() ? found->second : std::string();
}

// The cache, and a descriptor on the mount table that polls with an error
// once the table changed since the last poll: a device number freed by an
// unmount is given to the next file system mounted.
struct Cache {
  ~Cache() {
    if (watch >= 0) close(watch);
  }
  std::mutex lock;
  std::map<dev_t, std::string> mounts;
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

std::string FileSystemOf(dev_t device) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (TableChanged(cache) || !cache.read || cache.mounts.count(device) == 0) {
    cache.mounts = ReadMountTable();
    cache.read = true;
  }
  return Find(cache.mounts, device);
}

std::string FileSystemNow(dev_t device) {
  return Find(ReadMountTable(), device);
}

}  // namespace folderconnector
