// Finding or starting the Tika server and waiting for it to end.
#ifndef WATCHSVC_SERVER_WORKER_H
#define WATCHSVC_SERVER_WORKER_H

#include "baselib/logging.h"
#include "monitor_settings.h"

namespace watchsvc {

// 0 once the server has ended (also after a break), 1 when it was neither
// found nor started.
int RunServerWorker(Logger* logger, const MonitorSettings& settings);

}  // namespace watchsvc

#endif
