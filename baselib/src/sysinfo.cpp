// The computer's name and the access of administrators to the process.
#include "baselib/sysinfo.h"

#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// The canonical (fully qualified) name of the host, as "hostname -f" gives it.
std::string fullyQualifiedName(const std::string& host) {
  if (host.empty()) return std::string();
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return std::string();
  std::string name;
  if (result != nullptr && result->ai_canonname != nullptr) name = result->ai_canonname;
  freeaddrinfo(result);
  return name;
}

// Runs one reentrant NSS lookup with a buffer that grows on ERANGE; 0 when
// the record exists, else the errno value (ENOENT when there is none).
template <typename Record, typename Id, typename Lookup>
int confirmAccount(Lookup lookup, Id id) {
  std::vector<char> buffer(1024);
  for (;;) {
    Record record;
    Record* found = nullptr;
    int rc = lookup(id, &record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) return rc;
    return found != nullptr ? 0 : ENOENT;
  }
}

}  // namespace

int KvoGetComputerName(char* buffer, uint32_t* size) {
  if (size == nullptr) return 0;
  uint32_t capacity = *size;
  if (buffer == nullptr || capacity == 0) {
    *size = 0;
    return 0;
  }
  buffer[0] = '\0';
  std::string host = hostName();
  std::string name = fullyQualifiedName(host);
  if (name.empty()) name = host;
  size_t length = name.size() < capacity - 1 ? name.size() : capacity - 1;
  std::memcpy(buffer, name.data(), length);
  buffer[length] = '\0';
  *size = static_cast<uint32_t>(length);
  return static_cast<int>(length);
}

// Local administrators are root. Root holds every right over every process
// (CAP_KILL, CAP_SYS_PTRACE) whatever the process's own settings, so nothing
// needs widening; making the process dumpable would widen access for its
// owner, not for administrators. What remains is confirming that the
// administrator account and group exist.
int KvoAddAccessRights(void) {
  if (int rc = confirmAccount<passwd>(getpwuid_r, static_cast<uid_t>(0))) return rc;
  return confirmAccount<group>(getgrgid_r, static_cast<gid_t>(0));
}
