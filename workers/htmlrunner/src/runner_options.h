// The command line of htmlrunner.
#ifndef HTMLRUNNER_RUNNER_OPTIONS_H
#define HTMLRUNNER_RUNNER_OPTIONS_H

#include <string>
#include <vector>

#include "runnercommon/common_options.h"

namespace htmlrunner {

struct RunnerOptions : runnercommon::CommonOptions {
  std::string dir;
  bool dirGiven = false, archive = false;
  std::vector<std::string> highlight;  // in the order given
};

// Reads the options (names without regard to case; a value is the next
// argument; arguments that match nothing are ignored).
RunnerOptions ParseRunnerOptions(int argc, char** argv);

// The usage text, on standard output.
void PrintUsage();

}  // namespace htmlrunner

#endif
