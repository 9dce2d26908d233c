/*
 * Wraps baselib::FindTextServer: a failure becomes -1 after logging, otherwise the pid found, 0
 * when none, is returned as int.
 */
#include "server_search.h"

#include "baselib_internal/text_server_identity.h"

namespace watchsvc {

int FindTikaServer(Logger* logger, const std::string& installation) {
  uint32_t pid = 0;
  if (int rc = baselib::FindTextServer(installation, &pid); rc != 0) {
    Logger_LogError(logger, "watchd_findprocess/proc", rc, "Query for process information failed.");
    return -1;
  }
  return static_cast<int>(pid);
}

}  // namespace watchsvc
