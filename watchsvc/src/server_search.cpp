#include "server_search.h"

#include <string.h>

#include "baselib/proclist.h"

namespace watchsvc {
namespace {

struct Search {
  std::string classPathStart;  // " <first jar>:", as the server's arguments hold it
  int pid = 0;
};

int MatchServer(const KvoProcessEntry* entry, void* user) {
  auto* search = static_cast<Search*>(user);
  if (strcmp(entry->name, "java") != 0 || strstr(entry->commandLine, "tika-server") == nullptr ||
      strstr(entry->commandLine, search->classPathStart.c_str()) == nullptr)
    return 0;
  search->pid = static_cast<int>(entry->pid);
  return 1;
}

}  // namespace

int FindTikaServer(Logger* logger, const std::string& firstJar) {
  Search search{" " + firstJar + ":", 0};
  if (int rc = KvoListOwnProcesses(MatchServer, &search); rc != 0) {
    Logger_LogError(logger, "watchd_findprocess/proc", rc, "Query for process information failed.");
    return -1;
  }
  return search.pid;
}

}  // namespace watchsvc
