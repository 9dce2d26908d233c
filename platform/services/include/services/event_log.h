// The event log stand-in: one log file per event source under
// ServiceRoot()/eventlog, plus syslog when /dev/log exists. A source is
// registered (its message file and supported types) in the registry store
// under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application.
#ifndef SERVICES_EVENT_LOG_H
#define SERVICES_EVENT_LOG_H

#include <stdint.h>

#include <string>

#include "baselib/export.h"

namespace svc {

enum EventType { kEventError = 1, kEventWarning = 2, kEventInformation = 4 };

ORVOQEL_EXPORT extern const char kEventLogApplicationKey[];

// 0 or an errno value (EINVAL for a source name that is not a valid service name).
ORVOQEL_EXPORT int RegisterEventSource(const std::string& source, const std::string& messageFile,
                                       uint32_t typesSupported);
ORVOQEL_EXPORT int DeregisterEventSource(const std::string& source);
ORVOQEL_EXPORT std::string EventLogPath(const std::string& source);
// Appends "<local time> <type> 0x<id> <text>" as one line; 0 or an errno value.
ORVOQEL_EXPORT int ReportEvent(const std::string& source, int type, uint32_t id, const std::string& text);

}  // namespace svc

#endif
