/*
 * Works out the port the server would use. When a loopback listener on that port belongs to a user
 * other than the effective one, it asks baselib for advice text about that case.
 */
#include "foreign_port.h"

#include <stdint.h>
#include <unistd.h>

#include "baselib_internal/cross_process_names.h"
#include "baselib_internal/socket_owner.h"
#include "baselib_internal/text_server_identity.h"

namespace watchsvc {

int ServerPort(const MonitorSettings& settings) {
  // Without "-p" the server takes its default port.
  return settings.port > 0 ? settings.port : baselib::kTextServerDefaultPort;
}

std::string ForeignPortHolder(const MonitorSettings& settings) {
  const int port = ServerPort(settings);
  uint64_t inode = 0;
  uint32_t uid = 0;
  // Returns "" both when the lookup fails and when the listener belongs to this user.
  if (KvoFindLoopbackListener(port, &inode, &uid) != 0 || uid == static_cast<uint32_t>(geteuid())) return "";
  return baselib::ForeignPortAdvice(uid, port, settings.serverConfPath);
}

}  // namespace watchsvc
