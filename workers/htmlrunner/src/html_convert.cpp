// One conversion with one adapter, and the emptying of the work directory
// between attempts.
#include <filesystem>
#include <system_error>

#include "html_runner.h"
#include "workerlink/cached_reader.h"

namespace htmlrunner {

namespace {

const char kContext[] = "HtmlConvert";

void LogLastError(workerlink::WorkerContext* context) {
  char text[1024] = {};
  int code = NopaGetLastError(text, sizeof text);
  Logger_LogError(context->logger, kContext, code, "%s", text);
}

}  // namespace

int HtmlConvert(const char* adapterId, workerlink::WorkerContext* context, const Highlight& highlight) {
  const int type = static_cast<int>(AdapterOutputType::Html);
  ConversionHandle handle = nullptr;
  if (context->inputMode == workerlink::InputFile && context->reader == nullptr) {
    handle = NopaOpenFile(adapterId, type, context->documentName);
  } else if (context->inputMode == workerlink::InputStream || context->inputMode == workerlink::InputFile) {
    // The stream (or standard input) is cached, so each attempt starts at its first byte.
    if (context->inputMode == workerlink::InputStream) workerlink::CreateCachedSocketReader(context);
    if (context->reader != nullptr) context->reader->Seek(context->reader, 0, 0);
    handle = NopaOpenData(adapterId, type, context->documentName, workerlink::WorkerReadCallback, context);
  } else {
    Logger_LogError(context->logger, kContext, kInvalidInput, "Invalid indata type #%d", context->inputMode);
    return kInvalidInput;
  }
  if (handle == nullptr) {
    LogLastError(context);
    return kOpenFailed;
  }
  if (!highlight.Empty()) NopaSetHitInfo(adapterId, handle, &highlight.info);
  int result = NopaConvert(adapterId, handle, context->outputPath);
  if (result != 0) LogLastError(context);
  NopaClose(adapterId, handle);
  return result;
}

void EmptyDirectory(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace htmlrunner
