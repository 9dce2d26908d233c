// The command line of textrunner.
#ifndef TEXTRUNNER_RUNNER_OPTIONS_H
#define TEXTRUNNER_RUNNER_OPTIONS_H

#include "runnercommon/common_options.h"

namespace textrunner {

struct RunnerOptions : runnercommon::CommonOptions {
  bool noProperties = false;
};

// Reads the options (names without regard to case; a value is the next
// argument; arguments that match nothing are ignored).
RunnerOptions ParseRunnerOptions(int argc, char** argv);

// The usage text, on standard output.
void PrintUsage();

}  // namespace textrunner

#endif
