// The workers' dealings with the file filter API that do not depend on what
// they convert to: set-up, adapter listing, errors, opening one conversion.
#ifndef RUNNERCOMMON_FILTER_STEPS_H
#define RUNNERCOMMON_FILTER_STEPS_H

#include <string>
#include <vector>

#include "baselib/logging.h"
#include "filterhub/filter_api.h"
#include "workerlink/worker_context.h"

namespace runnercommon {

constexpr int kInvalidInput = 50001;
constexpr int kOpenFailed = 2011;

struct LastError {
  int code = 0;
  std::string text;
};

// The filter API's last error, code and text.
LastError TakeLastError();

// The last error, logged under logContext and returned.
LastError LogLastError(workerlink::WorkerContext* context, const char* logContext);

// A message of the filter API into the worker's log, at its own level.
void LogFilterMessage(Logger* logger, const char* logContext, int level, int code, const char* text);

// The configured adapters, in their order.
std::vector<std::string> AdaptersInOrder();

// Whether the adapter is enabled (one that cannot say is).
bool AdapterEnabled(const std::string& id);

// Why the adapter the caller named cannot be used.
struct NamedAdapterRefusal {
  bool refused = false;
  int code = 0;      // the run's result code
  std::string text;  // the reason
};

// Loads the adapter the caller named and checks that it can convert
// checkName to outputType; when not, the reason is logged and sent to the
// caller. unsupportedCode: the run's code when it does not know the format.
NamedAdapterRefusal CheckNamedAdapter(const char* id, int outputType, const char* checkName,
                                      workerlink::WorkerContext* context, const char* logContext, int unsupportedCode);

// The filter configuration: confPath when given, else the one found from the
// program's path; the log callback set and the API initialised. -1 after a
// failure (logged and sent as an error).
int InitializeFilterApi(workerlink::WorkerContext* context, const char* logContext, bool confGiven,
                        const std::string& confPath, const char* programPath, LogCallback callback);

// Shuts the file filter API down at the end of a run, so that every loaded
// adapter is uninitialised; logged under logContext.
void ShutDownFilterApi(Logger* logger, const char* logContext);

// Opens one conversion of the context's document by outputType: from the
// file, or from the start of the cached stream. Null with *error set when it
// could not be opened (logged under logContext, and kept in *failure).
ConversionHandle OpenConversion(const char* adapterId, int outputType, workerlink::WorkerContext* context,
                                const char* logContext, int* error, LastError* failure);

// Converts and closes an opened conversion. A failed conversion's error is
// taken before the close, which may clear it, and kept in *failure.
int ConvertAndClose(const char* adapterId, ConversionHandle handle, const char* outputPath,
                    workerlink::WorkerContext* context, const char* logContext, LastError* failure);

}  // namespace runnercommon

#endif
