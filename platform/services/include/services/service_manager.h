// The service manager stand-in: a file-backed service database under the
// service root, services started as detached processes and stopped by
// SIGTERM, and the dispatcher a service process hands itself to.
//
// Layout under ServiceRoot():
//   services/<name>/config      the configuration (sectionless key=value lines)
//   services/<name>/command     the command as an argument vector, NUL-separated
//   services/<name>/state/status  the last status the service reported (replaced atomically)
//   eventlog/<source>.log       the event log of one source (see event_log.h)
#ifndef SERVICES_SERVICE_MANAGER_H
#define SERVICES_SERVICE_MANAGER_H

#include <functional>
#include <string>
#include <vector>

#include "baselib/export.h"

namespace svc {

enum ServiceState { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };
enum ServiceControl { kControlStop = 1, kControlInterrogate = 4 };

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::vector<std::string> command;  // argument 0 is the program's full path
  std::string account;               // empty: root
  std::vector<std::string> dependencies;
  std::string startType = "auto";
};

struct ServiceStatus {
  int state = kStopped;
  long pid = 0;
  int checkPoint = 0;
  int waitHint = 0;
  int exitCode = 0;
  // What the service's run returned, recorded when it ended.
  int serviceExitCode = 0;
  int controlsAccepted = 0;
};

// ORVOQEL_SERVICE_ROOT, else /var/lib/orvoqel.
ORVOQEL_EXPORT std::string ServiceRoot();
// Letters, digits, '.', '_', '-', not beginning with '.', at most 255 bytes:
// a name that is safe as a single path component.
ORVOQEL_EXPORT bool IsValidServiceName(const std::string& name);

// Makes the service database when it is missing; 0 when it can be written,
// else the errno value.
ORVOQEL_EXPORT int OpenServiceManager();

// Each returns 0 or an errno value: EINVAL for an invalid name, EEXIST for a
// second service of one name, ENOENT for no such service, EACCES/EPERM when
// the database cannot be written.
ORVOQEL_EXPORT int CreateService(const ServiceConfig& config);
ORVOQEL_EXPORT int DeleteService(const std::string& name);
ORVOQEL_EXPORT int QueryServiceConfig(const std::string& name, ServiceConfig& config);
ORVOQEL_EXPORT int EnumServices(std::vector<std::string>& names);
// Starts the service's command as a detached process (own session, standard
// streams on /dev/null, the configured account when run as root). EALREADY
// when it is running; the exec failure's errno when the program cannot run.
ORVOQEL_EXPORT int StartService(const std::string& name);
// The last status reported; a service whose process is gone reads stopped.
ORVOQEL_EXPORT int QueryServiceStatus(const std::string& name, ServiceStatus& status);
// kControlStop sends SIGTERM; kControlInterrogate only checks that the
// process lives. ENOTCONN when the service is not running.
ORVOQEL_EXPORT int ControlService(const std::string& name, int control);

// ---- inside the service process ------------------------------------------------
// Replaces the status file (pid: this process).
ORVOQEL_EXPORT int SetServiceStatus(const std::string& name, const ServiceStatus& status);
// Runs serviceMain on a thread of its own and turns SIGTERM (and SIGINT,
// SIGHUP) into kControlStop for handler on the calling thread. After a stop
// the handler is called with kControlStop again every quarter second until
// serviceMain returns, so a stop that arrives before the service can act on
// it is not lost. The three signals stay blocked in the whole process.
// Returns 0, or ENOENT when the service is not in the database.
ORVOQEL_EXPORT int StartServiceDispatcher(const std::string& name, const std::function<void()>& serviceMain,
                                          const std::function<void(int control)>& handler);

}  // namespace svc

#endif
