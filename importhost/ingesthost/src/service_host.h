// ingesthost as a service: installation and removal (with the step up to
// root), and the service process's main routine and stop handling.
#ifndef INGESTHOST_SERVICE_HOST_H
#define INGESTHOST_SERVICE_HOST_H

#include <string>

#include "options.h"

namespace ingesthost {

// "ingesthost-" and the data source; empty when the name is not usable as a
// service name (path characters, blanks, too long).
std::string ServiceNameFor(const std::string& dataSource);

// "-install" / "-uninstall": the process's exit code.
int InstallOrUninstall(ImportOptions& options);

// Hands the process to the service dispatcher; the run's result.
int RunAsService(ImportOptions& options);

// A finished log line as an event of the running service (nothing otherwise).
void ReportLogLineEvent(const char* line);

}  // namespace ingesthost

#endif
