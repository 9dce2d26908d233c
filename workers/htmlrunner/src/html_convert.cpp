// One conversion with one adapter, and the emptying of the work directory
// between attempts.
#include <filesystem>
#include <system_error>

#include "html_runner.h"
#include "runnercommon/filter_steps.h"

namespace htmlrunner {

namespace {

const char kContext[] = "HtmlConvert";

}  // namespace

// When OpenConversion returns no handle, the code it put in result is returned untouched;
// otherwise ConvertAndClose's code is the result. Hit info is attached only when there is
// something to highlight, and by then it must already be bound.
int HtmlConvert(const char* adapterId, workerlink::WorkerContext* context, const Highlight& highlight,
                runnercommon::LastError* failure) {
  int result = 0;
  ConversionHandle handle = runnercommon::OpenConversion(adapterId, static_cast<int>(AdapterOutputType::Html), context,
                                                         kContext, &result, failure);
  if (handle == nullptr) return result;
  if (!highlight.Empty()) NopaSetHitInfo(adapterId, handle, &highlight.info);
  return runnercommon::ConvertAndClose(adapterId, handle, context->outputPath, context, kContext, failure);
}

// Removes the directory's entries but keeps the directory itself. Every error is ignored, and a
// directory that cannot be opened is left alone.
void EmptyDirectory(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace htmlrunner
