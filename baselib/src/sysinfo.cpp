// The computer's name and the access of administrators to the process.
#include "baselib/sysinfo.h"

#include <netdb.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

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
// owner, not for administrators. Uid 0 is root to the kernel whatever the
// account files say, so no account lookup is made: every worker calls this
// at its start, and a name-service lookup there costs each conversion.
int KvoAddAccessRights(void) {
  return 0;
}
