// Starting a worker for one call: its argument vector as a log line and the
// process itself, shared by both drivers.
#ifndef HOSTEXT_WORKER_PROCESS_H
#define HOSTEXT_WORKER_PROCESS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace hostext {

// The argument vector as one line for the log, quoted where needed.
std::string Hostext_DisplayCommand(const std::vector<std::string>& args);
// Starts the worker with the standard streams on /dev/null and the given
// environment; 0 or an errno value.
int Hostext_StartWorker(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                        uint32_t* pid);
// Stops the worker with everything it started (asked first, killed after
// graceMs) and removes the single-instance sockets that LibreOffice runs of
// its tree leave outside the call's temporary directory when killed.
void Hostext_StopWorkerTree(uint32_t pid, int graceMs);
// The system's text of an errno value.
std::string Hostext_ErrorText(int error);

}  // namespace hostext

#endif
