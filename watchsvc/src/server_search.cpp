#include "server_search.h"

#include <string.h>

#include "baselib/proclist.h"
#include "baselib_internal/text_server_identity.h"

namespace watchsvc {
namespace {

struct Search {
  std::string firstJar;
  int pid = 0;
};

int MatchServer(const KvoProcessEntry* entry, void* user) {
  auto* search = static_cast<Search*>(user);
  if (strcmp(entry->name, "java") != 0 ||
      !baselib::RunsTextServerJar(baselib::ProcessArguments(entry->pid), search->firstJar))
    return 0;
  search->pid = static_cast<int>(entry->pid);
  return 1;
}

}  // namespace

int FindTikaServer(Logger* logger, const std::string& firstJar) {
  Search search{firstJar, 0};
  if (int rc = KvoListOwnProcesses(MatchServer, &search); rc != 0) {
    Logger_LogError(logger, "watchd_findprocess/proc", rc, "Query for process information failed.");
    return -1;
  }
  return search.pid;
}

}  // namespace watchsvc
