#include "server_search.h"

#include <string.h>

#include "baselib/proclist.h"

namespace watchsvc {
namespace {

int MatchServer(const KvoProcessEntry* entry, void* user) {
  if (strcmp(entry->name, "java") != 0 || strstr(entry->commandLine, "tika-server") == nullptr) return 0;
  *static_cast<int*>(user) = static_cast<int>(entry->pid);
  return 1;
}

}  // namespace

int FindTikaServer(Logger* logger) {
  int pid = 0;
  if (int rc = KvoListOwnProcesses(MatchServer, &pid); rc != 0) {
    Logger_LogError(logger, "watchd_findprocess/proc", rc, "Query for process information failed.");
    return -1;
  }
  return pid;
}

}  // namespace watchsvc
