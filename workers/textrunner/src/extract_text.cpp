// One extraction with one adapter, and the callbacks handed to the file
// filter API (their user pointer is the WorkerContext).
#include <cstring>
#include <string>

#include "filterhub/filter_api.h"
#include "text_runner.h"
#include "workerlink/cached_reader.h"
#include "workerlink/packets.h"

namespace textrunner {

namespace {

const char kContext[] = "ExtractText";

void ExtractTextCallback(const char*, const char*, const unsigned char* data, int length, void* user) {
  QYWriteText(static_cast<workerlink::WorkerContext*>(user), reinterpret_cast<const char*>(data), length);
}

void ExtractPropertyCallback(const char* name, int nameLength, const char* value, int valueLength, void* user) {
  workerlink::QYWritePropertyA(static_cast<workerlink::WorkerContext*>(user), name, nameLength, value, valueLength);
}

void LogLastError(workerlink::WorkerContext* context) {
  char text[1024] = {};
  int code = NopaGetLastError(text, sizeof text);
  Logger_LogError(context->logger, kContext, code, "%s", text);
}

}  // namespace

int ExtractText(const char* adapterId, int withProperties, workerlink::WorkerContext* context) {
  NopaSetConversionCallback(adapterId, ExtractTextCallback, context);
  if (withProperties != 0) NopaSetPropertyCallback(adapterId, ExtractPropertyCallback, context);

  const int type = static_cast<int>(AdapterOutputType::Text);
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
  int result = NopaConvert(adapterId, handle, nullptr);
  if (result != 0) {
    LogLastError(context);
  } else {
    if (context->textBuffer != nullptr && strbuf_length(context->textBuffer) > 0) QYWriteText(context, nullptr, 0);
    workerlink::QYWritePropertyA(context, kAdapterProperty, static_cast<int>(std::strlen(kAdapterProperty)),
                                 adapterId, static_cast<int>(std::strlen(adapterId)));
  }
  NopaClose(adapterId, handle);
  return result;
}

}  // namespace textrunner
