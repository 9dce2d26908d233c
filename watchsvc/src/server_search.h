// Finding a Tika server that already runs under our own user.
#ifndef WATCHSVC_SERVER_SEARCH_H
#define WATCHSVC_SERVER_SEARCH_H

#include <string>

#include "baselib/logging.h"

namespace watchsvc {

// The pid of the first process named "java" with "tika-server" on its
// command line whose class path begins with the server jar of installation:
// a server of another installation is never taken. 0 when none runs, -1 when
// the process list cannot be read (logged when logger is not null).
int FindTikaServer(Logger* logger, const std::string& installation);

}  // namespace watchsvc

#endif
