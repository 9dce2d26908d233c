// Watching the caller while a linked run works. A caller that is killed
// outright never reads the result nor removes the call's temporary
// directory, and a conversion would run on to its own time limit: when the
// caller's end of the output stream closes, the run's converters are ended,
// what they leave outside the call's directory and the directory itself are
// removed, and the worker ends.
#ifndef RUNNERCOMMON_CALLER_WATCH_H
#define RUNNERCOMMON_CALLER_WATCH_H

#include "workerlink/worker_context.h"

namespace runnercommon {

// The exit status of a worker whose caller went away.
constexpr int kCallerGoneExit = 3;

// Starts watching context->outputSocket; nothing when it is not open or a
// watch runs already.
void StartCallerWatch(workerlink::WorkerContext* context);
// Ends the watch; from here the caller may close its end (after the handshake).
void StopCallerWatch();

}  // namespace runnercommon

#endif
