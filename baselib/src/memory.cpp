#include "baselib/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_record.h"

namespace {

const char kCrtVersion[] = "8.4-0:0";

// Reads the range through the kernel, which reports an unmapped or
// unreadable page as EFAULT instead of faulting.
bool rangeReadable(const void* p, size_t n) {
  if (p == nullptr) return false;
  char scratch[4096];
  const char* at = static_cast<const char*>(p);
  while (n > 0) {
    size_t chunk = n < sizeof scratch ? n : sizeof scratch;
    struct iovec local = {scratch, chunk};
    struct iovec remote = {const_cast<char*>(at), chunk};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(chunk)) return false;
    at += chunk;
    n -= chunk;
  }
  return true;
}

// A range is writable when every page it touches lies in a mapping with
// write permission (read from /proc/self/maps, so nothing is written).
bool rangeWritable(void* p, size_t n) {
  if (p == nullptr) return false;
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  uintptr_t end = begin + n;
  if (end < begin) return false;
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  char line[512];
  uintptr_t covered = begin;
  bool ok = false;
  while (fgets(line, sizeof line, maps) != nullptr) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {0};
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
    if (hi <= covered || lo > covered) continue;
    if (perms[1] != 'w') break;
    covered = hi;
    if (covered >= end) {
      ok = true;
      break;
    }
  }
  fclose(maps);
  return ok || n == 0;
}

}  // namespace

void* KvoMemAlloc(size_t size) {
  void* block = calloc(1, size == 0 ? 1 : size);
  baselib::noteBlock(block);
  return block;
}

void* KvoMemRealloc(void* block, size_t size) {
  if (block == nullptr) return KvoMemAlloc(size);
  bool known = baselib::forgetBlock(block);
  void* resized = realloc(block, size == 0 ? 1 : size);
  if (resized != nullptr) baselib::noteBlock(resized);
  else if (known) baselib::noteBlock(block);
  return resized;
}

int KvoMemFree(void* block) {
  if (block == nullptr) return 1;
  // Blocks this library handed out are freed at once; only pointers it does
  // not know are probed through the kernel first.
  if (!baselib::forgetBlock(block) && !rangeReadable(block, 1)) return 1;
  free(block);
  return 1;
}

void* KvoMemCopy(void* dst, const void* src, size_t n) {
  if (n == 0) return dst;
  if (rangeReadable(src, n) && rangeWritable(dst, n)) memmove(dst, src, n);
  return dst;
}

int KvoMemReadable(const void* p, size_t n) {
  return rangeReadable(p, n) ? 1 : 0;
}

int KvoMemWriteable(void* p, size_t n) {
  return rangeWritable(p, n) ? 1 : 0;
}

char* KvoStrDup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  char* copy = static_cast<char*>(KvoMemAlloc(n + 1));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

void KvoGetCrtVersion(char* buffer, size_t size) {
  if (buffer == nullptr) return;
  if (size < sizeof kCrtVersion) {
    // A size of 0 owns no byte, so not even the empty text is written.
    if (size > 0) buffer[0] = '\0';
    return;
  }
  memcpy(buffer, kCrtVersion, sizeof kCrtVersion);
}

void SetProcessName(const char*) {}
