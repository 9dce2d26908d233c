// Directory of the running program, read from /proc/self/exe.
#include "baselib/process.h"

#include <string.h>
#include <unistd.h>

KVO_API char* GetExecutablePath(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return nullptr;
  buffer[0] = '\0';
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return nullptr;
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  if (slash == nullptr) return nullptr;
  // A program in "/" keeps that "/" as its directory.
  size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (len > static_cast<size_t>(size) - 1) len = static_cast<size_t>(size) - 1;
  memcpy(buffer, path, len);
  buffer[len] = '\0';
  return buffer;
}
