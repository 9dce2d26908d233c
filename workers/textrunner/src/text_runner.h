// textrunner's flow: start, link, document and output, filter API, adapter
// choice and end, over one WorkerContext.
#ifndef TEXTRUNNER_TEXT_RUNNER_H
#define TEXTRUNNER_TEXT_RUNNER_H

#include "runner_options.h"
#include "runnercommon/filter_steps.h"
#include "runnercommon/run_steps.h"
#include "workerlink/worker_context.h"

namespace textrunner {

using runnercommon::kVersionBuild, runnercommon::kVersionMajor, runnercommon::kVersionMinor,
    runnercommon::kVersionPatch;
constexpr const char* kAdapterProperty = "VEVIZADIZERORUVUZ";

// The whole run; the full result code (0 success).
int RunTextRunner(int argc, char** argv);

// One extraction with one adapter: 0 or an error code.
// A failure's error is kept in *failure (the close may clear the API's own).
int ExtractText(const char* adapterId, int withProperties, workerlink::WorkerContext* context,
                runnercommon::LastError* failure);

// The text writer: holds text until 1024 bytes are buffered and sends it up
// to the last white space; chunk null flushes everything held.
int QYWriteText(workerlink::WorkerContext* context, const char* chunk, int length);

}  // namespace textrunner

#endif
