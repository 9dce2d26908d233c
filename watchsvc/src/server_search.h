// Finding a Tika server that already runs under our own user.
#ifndef WATCHSVC_SERVER_SEARCH_H
#define WATCHSVC_SERVER_SEARCH_H

#include <string>

#include "baselib/logging.h"

namespace watchsvc {

// The pid of the first process named "java" whose command line holds
// "tika-server" and names firstJar (this installation's server jar) as the
// first entry of a class path: a server of another installation is never
// taken. 0 when none runs, -1 when the process list cannot be read (logged
// when logger is not null).
int FindTikaServer(Logger* logger, const std::string& firstJar);

}  // namespace watchsvc

#endif
