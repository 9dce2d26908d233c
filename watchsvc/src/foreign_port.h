// Another user's process on the server's port: the server could not listen
// there, and this user cannot end it.
#ifndef WATCHSVC_FOREIGN_PORT_H
#define WATCHSVC_FOREIGN_PORT_H

#include <string>

#include "monitor_settings.h"

namespace watchsvc {

// The port the server listens on with these settings.
int ServerPort(const MonitorSettings& settings);
// What to tell the user when a process of another user listens on that
// port on the loopback interface (baselib::ForeignPortAdvice); "" when none
// does or it cannot be told.
std::string ForeignPortHolder(const MonitorSettings& settings);

}  // namespace watchsvc

#endif
