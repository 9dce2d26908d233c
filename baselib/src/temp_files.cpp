// The temporary directory and unique temporary files.
#include "baselib/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool isDirectory(const char* path) {
  struct stat st;
  return path != nullptr && *path != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr int kRandomChars = 12;
constexpr int kAttempts = 100;

// Random letters and digits from the kernel's generator; false when it has none.
bool randomName(char* out, int count) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomChars];
  if (count > kRandomChars) return false;
  ssize_t got = 0;
  while (got < count) {
    ssize_t n = getrandom(bytes + got, static_cast<size_t>(count - got), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += n;
  }
  // The slight bias of a modulo does not matter for names.
  for (int i = 0; i < count; ++i) out[i] = kAlphabet[bytes[i] % (sizeof(kAlphabet) - 1)];
  return true;
}

std::string tempDirectory() {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = getenv("TMP");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string result(dir);
  if (result.back() != '/') result += '/';
  return result;
}

}  // namespace

KVO_API int KvoGetTempDir(char* buffer, int size) {
  std::string dir = tempDirectory();
  if (dir.size() + 1 > static_cast<size_t>(INT32_MAX)) return 0;
  int needed = static_cast<int>(dir.size()) + 1;
  if (buffer == nullptr || size < needed) return needed;
  memcpy(buffer, dir.c_str(), dir.size() + 1);
  return needed - 1;
}

KVO_API int KvoGetTempFileName(char* out, int size, const char* prefix) {
  if (out == nullptr || size < 1) return -1;
  const char* tmp = getenv("TMP");
  std::string dir;
  if (isDirectory(tmp)) {
    dir = tmp;
    if (dir.back() != '/') dir += '/';
  } else {
    dir = tempDirectory();
  }
  std::string path = dir + (prefix != nullptr ? prefix : "");
  size_t nameAt = path.size();
  path.append(kRandomChars, 'X');
  path += ".tmp";
  if (path.size() + 1 > static_cast<size_t>(size)) return -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!randomName(&path[nameAt], kRandomChars)) return -1;
    // Created here, exclusively and never through a link, so that nobody
    // else can take or redirect the name between choosing and using it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      memcpy(out, path.c_str(), path.size() + 1);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}
