// The steps of a worker's run that are the same for every worker: logger
// start, the input file, the end of the link, and the exit status.
#ifndef RUNNERCOMMON_RUN_STEPS_H
#define RUNNERCOMMON_RUN_STEPS_H

#include <string>

#include "runnercommon/common_options.h"
#include "workerlink/worker_context.h"

namespace runnercommon {

constexpr int kVersionMajor = 1, kVersionMinor = 6, kVersionBuild = 1, kVersionPatch = 0;

// Starts the run's logger (log file named for program) and logs the start of
// the run, "what" naming the work ("text extraction"); sets the context's
// link settings from the options.
void StartRun(workerlink::WorkerContext* context, const CommonOptions& options, int argc, char** argv,
              const char* program, const char* logContext, const char* what);

// An error of the command line or the link stage: logged, and on standard
// error too when logging is off, so a run by hand never fails silently.
void ReportError(workerlink::WorkerContext* context, const char* logContext, int code, const char* text);

// value into a path buffer; false when it does not fit.
bool StoreName(char (&target)[workerlink::kPathSize], const std::string& value);

// Opens the "-in" file as the input; -1 after a failure (sent as an error).
int OpenInputFile(workerlink::WorkerContext* context, const std::string& path, const char* logContext);

// Standard input as the input, cached so adapters can rewind it.
void ReadStandardInput(workerlink::WorkerContext* context, const char* logContext);

// Connects the input stream (when input) and then the output stream (when
// output) to the caller's port, and watches the caller from then on (see
// caller_watch.h); -1 when one could not be (said on standard error when
// logging is off).
int ConnectStreams(workerlink::WorkerContext* context, int port, bool input, bool output, const char* logContext);

// Ends the link: the watch of the caller ends, the handshake when asked for and the stream is sound, then
// both sockets closed and the network stopped.
void EndLink(workerlink::WorkerContext* context, bool handshake);

// A failure code as the process exit status: never 0 for a failure.
int ExitStatusOf(int code);

}  // namespace runnercommon

#endif
