// Which adapter converts a document: the one the caller named, then the
// adapters that support its format, then those that may. The workers share
// the choice; each brings its own words and its own conversion.
#ifndef RUNNERCOMMON_ADAPTER_CHOICE_H
#define RUNNERCOMMON_ADAPTER_CHOICE_H

#include <functional>
#include <string>

#include "runnercommon/common_options.h"
#include "runnercommon/filter_steps.h"
#include "workerlink/worker_context.h"

namespace runnercommon {

// One log line of the choice: its level (2 error, 3 warning, 4 information,
// 5 debug; 0 not logged) and its text, where "%s" stands for the adapter id.
struct ChoiceLine {
  int level = 0;
  const char* text = "";
};

// What differs between the workers' choices.
struct ChoiceWords {
  const char* logContext;
  int outputType;
  int unsupportedCode;     // the run's code when the named adapter does not know the format
  bool skipDisabled;       // the passes ask each adapter's enabled flag first
  bool logLoadError;       // a failed load logs the filter API's error text first (warning)
  bool logUnknownCheck;    // a refusing check without a text logs "Unknown error #%d ..."
  ChoiceLine named;        // before the named adapter is checked
  ChoiceLine firstPass;    // at the start of the first pass
  ChoiceLine secondPass;   // at the start of the second pass
  ChoiceLine disabled;     // an adapter skipped as disabled
  ChoiceLine checking;     // an adapter about to be loaded
  ChoiceLine loadFailed;   // its load failed (logged with the code)
  ChoiceLine loaded;       // it loaded
  ChoiceLine refusedHead;  // it does not support the format: before the error text
  ChoiceLine refusedTail;  //   and after it
  ChoiceLine maybe;        // it may support the format
  const char* failed;      // an attempt failed (error, "%s" the error text)
};

// The outcome of the choice.
struct ChoiceOutcome {
  int code = 0;                // 0 success, else the run's exit code
  bool reportedEarly = false;  // an error of the named adapter ended the run: no handshake
  bool attempted = false;      // at least one adapter was asked to convert
  std::string firstError;      // the first failed attempt's error text
  std::string lastError;       // the most recent error text of a failure
};

// One conversion with one adapter: 0 or an error code, the failure's error
// kept in *failure.
using ConvertWith = std::function<int(const char* adapterId, LastError* failure)>;

// Runs the choice over the configured adapters; checkName is the name the
// format checks see. A failure of the named adapter without "-fallback" is
// sent to the caller here; any other failure is the worker's to report.
ChoiceOutcome ChooseAdapter(const ChoiceWords& words, const CommonOptions& options, const char* checkName,
                            workerlink::WorkerContext* context, const ConvertWith& convert);

}  // namespace runnercommon

#endif
