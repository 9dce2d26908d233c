// One extraction with one adapter, and the callbacks handed to the file
// filter API (their user pointer is the WorkerContext).
#include <cstring>
#include <string>

#include "filterhub/filter_api.h"
#include "runnercommon/filter_steps.h"
#include "text_runner.h"
#include "workerlink/packets.h"

namespace textrunner {

namespace {

const char kContext[] = "ExtractText";

void ExtractTextCallback(const char*, const char*, const unsigned char* data, int length, void* user) {
  // The two leading strings are ignored; the bytes and their length go straight to QYWriteText for
  // this context.
  QYWriteText(static_cast<workerlink::WorkerContext*>(user), reinterpret_cast<const char*>(data), length);
}

void ExtractPropertyCallback(const char* name, int nameLength, const char* value, int valueLength, void* user) {
  workerlink::QYWritePropertyA(static_cast<workerlink::WorkerContext*>(user), name, nameLength, value, valueLength);
}

}  // namespace

int ExtractText(const char* adapterId, int withProperties, workerlink::WorkerContext* context,
                runnercommon::LastError* failure) {
  // Callbacks are set on the adapter before the document is opened, with the context as their user
  // pointer; properties are wired only when asked for.
  NopaSetConversionCallback(adapterId, ExtractTextCallback, context);
  if (withProperties != 0) NopaSetPropertyCallback(adapterId, ExtractPropertyCallback, context);

  int result = 0;
  ConversionHandle handle = runnercommon::OpenConversion(adapterId, static_cast<int>(AdapterOutputType::Text), context,
                                                         kContext, &result, failure);
  // On an open failure, result holds the code OpenConversion set: kOpenFailed or kInvalidInput.
  if (handle == nullptr) return result;
  result = runnercommon::ConvertAndClose(adapterId, handle, nullptr, context, kContext, failure);
  if (result == 0) {
    // After a success, any text still buffered is flushed with a null, zero-length write, then the
    // adapter's id is sent as a property so the caller learns which adapter worked.
    if (context->textBuffer != nullptr && strbuf_length(context->textBuffer) > 0) QYWriteText(context, nullptr, 0);
    workerlink::QYWritePropertyA(context, kAdapterProperty, static_cast<int>(std::strlen(kAdapterProperty)), adapterId,
                                 static_cast<int>(std::strlen(adapterId)));
  }
  return result;
}

}  // namespace textrunner
