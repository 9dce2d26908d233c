// Finding a Tika server that already runs under our own user.
#ifndef WATCHSVC_SERVER_SEARCH_H
#define WATCHSVC_SERVER_SEARCH_H

#include "baselib/logging.h"

namespace watchsvc {

// The pid of the first process named "java" whose command line holds
// "tika-server"; 0 when none runs, -1 when the process list cannot be read
// (logged when logger is not null).
int FindTikaServer(Logger* logger);

}  // namespace watchsvc

#endif
