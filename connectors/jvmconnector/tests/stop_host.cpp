// Plays a service that monitors a data source through a Java connector: its
// SIGTERM and SIGINT handlers are installed before the VM starts and must
// still be the ones that run, and, as the engine's do, set the break event
// that ends the wait for the next change. Prints each item id and how it
// stopped.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "connectorbase/connector_api.h"

namespace {
volatile sig_atomic_t stopSignal = 0;
void OnStop(int signal) {
  stopSignal = signal;
  VyrSendBreak();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  VyrSetBreakHandle(KvoCreateEvent());
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  if (VyrInitialize(argv[1]) != 0 || VyrLoadConnector(argv[2], 1) != 0) {
    char text[1024] = "";
    VyrGetLastError(text, sizeof(text));
    fprintf(stdout, "load failed: %s\n", text);
    return 3;
  }
  ConnectionHandle connection = VyrConnect(argv[2], 1);
  if (connection == nullptr) return 4;
  fprintf(stdout, "monitoring\n");
  fflush(stdout);
  while (stopSignal == 0) {
    VyrImportItem* item = VyrNextItem(argv[2], connection);
    if (item != nullptr) {
      fprintf(stdout, "item %s\n", item->id);
      fflush(stdout);
      VyrImportItem_Delete(item);
    }
  }
  VyrDisconnect(argv[2], connection);
  fprintf(stdout, "stopped %d\n", static_cast<int>(stopSignal));
  VyrUninitialize();
  return 0;
}
