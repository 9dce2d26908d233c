// Finding or starting the Tika server and waiting for it to end.
#ifndef WATCHSVC_SERVER_WORKER_H
#define WATCHSVC_SERVER_WORKER_H

#include <stdint.h>

#include <string>

#include "baselib/logging.h"
#include "monitor_settings.h"

namespace watchsvc {

// Finds or starts the server of installation and records its pid (the
// record goes when the server has ended). 0 once the server has ended (also
// after a break), 1 when it was neither found nor started.
int RunServerWorker(Logger* logger, const MonitorSettings& settings, const std::string& installation);

// Asks the server to stop (SIGTERM) so that it removes its work files, and
// kills it when it has not ended within the grace time; 0 or an errno value.
int StopServer(uint32_t pid);

}  // namespace watchsvc

#endif
