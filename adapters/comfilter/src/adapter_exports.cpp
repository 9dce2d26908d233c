// The adapter contract of comfilter: plain text and document properties
// through the filter components registered for a file's extension.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "comfilter_state.h"
#include "ifilter/runtime.h"

using comfilter::Converter;
using comfilter::Log;
using comfilter::SetError;
namespace com = ifilter;

namespace comfilter {
namespace {

// The integer form of the Text output type, which TextOnly compares against the caller's
// outputType.
constexpr int kText = static_cast<int>(AdapterOutputType::Text);
// Kept so that the release matches the initialisation.
com::HRESULT g_initResult = com::E_FAIL;
// Set by each InitializeThread call. UninitializeThread resets this and g_initResult, so calling
// it a second time does nothing.
bool g_initKept = false;

}  // namespace

// Formats into a 2048-byte buffer, so longer messages are cut to 2047 bytes. It returns code,
// which lets callers write "return SetError(...)".
int SetError(int code, const char* format, ...) {
  char text[2048] = "";
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  adaptercommon::SetLastConversionErrorText(code, text);
  // An empty message is still stored as the last error but is not logged.
  if (text[0] != '\0') adaptercommon::LogMessageSized(kLogLineSize, 2, code, "IFILTER: %s", text);
  return code;
}

void Log(int level, const char* format, ...) {
  // Formatting is skipped entirely when the level is not enabled.
  if (!adaptercommon::LogEnabled(level)) return;
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line is passed through "%s", so a '%' inside the formatted text is not read as a
  // directive a second time.
  adaptercommon::LogMessageSized(kLogLineSize, level, 0, "%s", line);
}

int InitializeThread() {
  adaptercommon::ClearLastConversionError();
  g_initResult = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
  g_initKept = true;
  // S_FALSE means COM was already initialised on this thread. It counts as success here, but
  // UninitializeThread calls CoUninitialize only for S_OK.
  if (g_initResult == com::S_OK || g_initResult == com::S_FALSE) return 0;
  // RPC_E_CHANGED_MODE is reported as AdapterErrorNotAvailable; any other failure is reported as
  // AdapterErrorUnknown with the HRESULT in decimal.
  if (g_initResult == com::RPC_E_CHANGED_MODE)
    return SetError(AdapterErrorNotAvailable,
                    "A previous call to CoInitializeEx specified a different concurrency model for the calling "
                    "thread.");
  return SetError(AdapterErrorUnknown, "Unknown error %d initializing the COM library.", g_initResult);
}

void UninitializeThread() {
  if (g_initKept && g_initResult == com::S_OK) com::CoUninitialize();
  g_initKept = false;
  g_initResult = com::E_FAIL;
}

bool TextOnly(int outputType) {
  return outputType == kText;
}

}  // namespace comfilter

KVO_API int GetAdapterApiVersion(void) {
  return NOPA_ADAPTER_API_VERSION;
}

KVO_API int InitializeAdapter(void) {
  return comfilter::InitializeThread();
}

KVO_API int UninitializeAdapter(void) {
  // The error is cleared first, so this call always returns 0 with an empty last error.
  adaptercommon::ClearLastConversionError();
  comfilter::UninitializeThread();
  Log(4, "IFILTER adapter uninitialized");
  return 0;
}

KVO_API int SetConvertTextEncoding(const char* encoding) {
  // Any name is kept; the output stays UTF-8.
  const char* name = encoding != nullptr ? encoding : "";
  static char stored[256];
  // The name is cut to 255 bytes; only the log line below reads it.
  snprintf(stored, sizeof stored, "%s", name);
  Log(4, "IFILTER text encoding set to \"%s\"", stored);
  adaptercommon::ClearLastConversionError();
  return 0;
}

KVO_API int SetConversionCallback(ConversionCallback callback, void* user) {
  return adaptercommon::StoreConversionCallback(callback, user);
}

KVO_API int SetPropertyCallback(PropertyCallback callback, void* user) {
  return adaptercommon::StorePropertyCallback(callback, user);
}

KVO_API int SetLogCallback(LogCallback callback, int level, void* user) {
  return adaptercommon::StoreLogCallback(callback, level, user);
}

KVO_API int SetAdapterProperty(const char* key, const char* value) {
  // Null key or value is logged as an empty string; neither is stored.
  Log(5, "IFILTER.SetAdapterProperty: No-op function called assigning property %s=\"%s\"", key != nullptr ? key : "",
      value != nullptr ? value : "");
  adaptercommon::ClearLastConversionError();
  return 0;
}

KVO_API ConversionHandle ConversionOpenFile(int outputType, const char* path) {
  adaptercommon::ClearLastConversionError();
  // A non-text output type is rejected before the path is touched: the result is null with
  // AdapterErrorUnsupportedType set.
  if (!comfilter::TextOnly(outputType)) {
    SetError(AdapterErrorUnsupportedType, "The IFilter adapter only supports conversions to TEXT.");
    return nullptr;
  }
  return comfilter::OpenConverter(path != nullptr ? path : "");
}

KVO_API ConversionHandle ConversionOpenData(int outputType, const char* name, ReadCallback reader, void* user) {
  adaptercommon::ClearLastConversionError();
  if (!comfilter::TextOnly(outputType)) {
    SetError(AdapterErrorUnsupportedType, "The IFilter adapter only supports conversions to TEXT.");
    return nullptr;
  }
  Log(5, "IFILTER.ConversionOpenData: Creating temporary file for conversion.");
  // The copy keeps the extension of name, because the filter is chosen by the file's extension.
  std::string temporary = comfilter::CopyToTemporaryFile(name, reader, user);
  // An empty path means CopyToTemporaryFile has already set the error.
  if (temporary.empty()) return nullptr;
  Converter* converter = comfilter::OpenConverter(temporary.c_str());
  if (converter == nullptr) {
    // The converter does not own the copy yet, so the file must be removed here.
    unlink(temporary.c_str());
    return nullptr;
  }
  // From here on the converter's destructor removes the copy.
  converter->TakeTemporaryInput(std::move(temporary));
  return converter;
}

// outputPath is ignored; the text goes out through the conversion callback in RunChunks.
KVO_API int Convert(ConversionHandle handle, const char* /*outputPath*/) {
  Log(5, "About to run IFilter conversion");
  if (handle == nullptr) return SetError(AdapterErrorInvalidArgument, "File conversion handle was NULL.");
  auto* converter = static_cast<Converter*>(handle);
  if (converter->filter() == nullptr)
    return SetError(AdapterErrorInvalidArgument, "File conversion IFilter pointer was NULL.");
  return comfilter::RunChunks(*converter);
}

KVO_API int ConversionClose(ConversionHandle handle) {
  if (auto* converter = static_cast<Converter*>(handle)) {
    // ReleaseFilter nulls the pointer, so the destructor's second call to it releases nothing.
    converter->ReleaseFilter();
    delete converter;
  }
  // A null handle is accepted: it only clears the error and returns 0.
  adaptercommon::ClearLastConversionError();
  return 0;
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  return adaptercommon::CopyLastConversionError(buffer, size);
}
