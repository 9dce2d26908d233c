/*
 * Wraps the file filter API calls that the runners share: reading and logging its last error,
 * listing and checking adapters, starting and stopping the API, and opening, converting and
 * closing one document. Failures travel back as a LastError (code and text), filled in by
 * TakeLastError right after the failing call. OpenConversion and ConvertAndClose both fold a
 * failed reader's error into that LastError, so a broken input stream is reported ahead of the
 * adapter's own text. InitializeFilterApi has to succeed before the adapter calls, and
 * ShutDownFilterApi ends them.
 */
#include "runnercommon/filter_steps.h"

#include <cstdio>
#include <cstring>

#include "baselib_internal/log_at_level.h"
#include "conflocator/conf_locator.h"
#include "workerlink/cached_reader.h"
#include "workerlink/packets.h"

namespace runnercommon {

namespace {

// The document's file name: after its last backslash, else after its last slash.
const char* FileNameOf(const char* path) {
  // The backslash is searched first, so a mixed path such as "a/b\c.doc" yields "c.doc"; with
  // neither separator the whole path is returned.
  const char* cut = std::strrchr(path, '\\');
  if (cut == nullptr) cut = std::strrchr(path, '/');
  return cut != nullptr ? cut + 1 : path;
}

// When the document's reader has failed, its error (a cut document, a
// silent or broken stream) is what the caller needs to hear: it is put in
// front of the adapter's text. Whether it had failed.
bool AddReaderError(workerlink::WorkerContext* context, LastError* failure) {
  workerlink::CachedReader* reader = context->reader;
  // A missing reader, or one whose failed flag is zero, adds nothing and leaves failure untouched.
  if (reader == nullptr || reader->failed == 0) return false;
  strbuf* text = strbuf_create(256, nullptr);
  int number = 0;
  if (text != nullptr && reader->GetError(reader, text, &number) != 0) {
    std::string readerText = strbuf_get(text);
    // The reader's text is added only once: if the adapter's text already contains it, nothing
    // changes; otherwise it goes first, so reader text R and adapter text A become "R A".
    if (failure->text.find(readerText) == std::string::npos)
      failure->text = failure->text.empty() ? readerText : readerText + " " + failure->text;
  }
  strbuf_destroy(text);
  // A code set by the adapter is kept; only a zero code is replaced by kOpenFailed, so the caller
  // still sees a failure.
  if (failure->code == 0) failure->code = kOpenFailed;
  return true;
}

}  // namespace

// NopaGetLastError fills the zeroed 1024-byte buffer and returns the code, so the text stays empty
// if nothing is written into it.
LastError TakeLastError() {
  char text[1024] = {};
  LastError error;
  error.code = NopaGetLastError(text, sizeof text);
  error.text = text;
  return error;
}

// The error is logged under its own code and returned, so callers can store it in their failure
// record.
LastError LogLastError(workerlink::WorkerContext* context, const char* logContext) {
  LastError error = TakeLastError();
  Logger_LogError(context->logger, logContext, error.code, "%s", error.text.c_str());
  return error;
}

void LogFilterMessage(Logger* logger, const char* logContext, int level, int code, const char* text) {
  baselib::logAtLevel(logger, logContext, level, code, text);
}

// Each successful NopaEnumerateAdapters call advances index and yields one id; the first nonzero
// return ends the list, so an empty registry gives an empty vector.
std::vector<std::string> AdaptersInOrder() {
  std::vector<std::string> ids;
  int index = 0;
  char id[1024];
  while (NopaEnumerateAdapters(&index, id, sizeof id) == 0) ids.emplace_back(id);
  return ids;
}

bool AdapterEnabled(const std::string& id) {
  // value starts at 1, so an adapter whose enabled state is never written counts as enabled.
  unsigned int value = 1;
  NopaAdapterInfo(id.c_str(), AdapterInfoEnabled, nullptr, &value);
  return value != 0;
}

NamedAdapterRefusal CheckNamedAdapter(const char* id, int outputType, const char* checkName,
                                      workerlink::WorkerContext* context, const char* logContext, int unsupportedCode) {
  Logger* logger = context->logger;
  if (NopaLoadAdapter(id, 1) != 0) {
    LastError error = TakeLastError();
    Logger_LogError(logger, logContext, error.code, "Failed to load adapter \"%s\"", id);
    workerlink::QYWriteError(context, "Failed to load adapter \"%s\". %s", id, error.text.c_str());
    // A load failure gives code -1 when the API reported a nonzero error code, else 1, and carries
    // the API's text to the caller.
    return NamedAdapterRefusal{true, error.code != 0 ? -1 : 1, error.text};
  }
  // Only an explicit NotSupported refuses; Supported and Maybe both let the named adapter be
  // tried.
  if (NopaCheckConversion(id, outputType, checkName) == static_cast<int>(ConvertAbility::NotSupported)) {
    char text[2048];
    snprintf(text, sizeof text, "Adapter \"%s\" does not recognize the format of the file \"%s\"", id,
             FileNameOf(context->documentName));
    Logger_LogError(logger, logContext, 0, "%s", text);
    workerlink::QYWriteError(context, "Conversion check failed for adapter \"%s\". %s", id, text);
    // The message names only the file, not its full path, and the caller's unsupportedCode is
    // returned.
    return NamedAdapterRefusal{true, unsupportedCode, text};
  }
  return NamedAdapterRefusal{};
}

int InitializeFilterApi(workerlink::WorkerContext* context, const char* logContext, bool confGiven,
                        const std::string& confPath, const char* programPath, LogCallback callback) {
  std::string path = confPath;
  // Without a given config path, nopa.conf is looked up from the program path; if it is not found,
  // NopaInitialize gets an empty path.
  if (!confGiven) {
    char found[workerlink::kPathSize];
    path = conflocator::GetConfFilePath(programPath, "nopa.conf", found, sizeof found) ? found : "";
  }
  // The log callback is installed before NopaInitialize, at the logger's current level, with the
  // context as its user pointer.
  NopaSetLogCallback(callback, Logger_GetLogLevel(context->logger), context);
  Logger_LogInfo(context->logger, logContext, "Trying to read file filter adapter config from %s", path.c_str());
  // Any nonzero result is logged twice (the API's text, then a summary), sent to the caller and
  // turned into -1.
  if (NopaInitialize(path.c_str()) != 0) {
    LastError error = TakeLastError();
    Logger_LogError(context->logger, logContext, error.code, "%s", error.text.c_str());
    Logger_LogError(context->logger, logContext, error.code, "File filter API initialization failed!");
    workerlink::QYWriteError(context, "File filter API initialization failed. %s", error.text.c_str());
    return -1;
  }
  return 0;
}

void ShutDownFilterApi(Logger* logger, const char* logContext) {
  Logger_LogDebug(logger, logContext, "Shutting down file filter interfaces.");
  NopaShutdown();
  Logger_LogDebug(logger, logContext, "File filter interfaces shut down.");
}

ConversionHandle OpenConversion(const char* adapterId, int outputType, workerlink::WorkerContext* context,
                                const char* logContext, int* error, LastError* failure) {
  ConversionHandle handle = nullptr;
  // A plain file with no reader is opened by path inside the adapter; a stream, or a file with a
  // reader such as standard input, is fed through WorkerReadCallback.
  if (context->inputMode == workerlink::InputFile && context->reader == nullptr) {
    handle = NopaOpenFile(adapterId, outputType, context->documentName);
  } else if (context->inputMode == workerlink::InputStream || context->inputMode == workerlink::InputFile) {
    // The stream (or standard input) is cached, so each attempt starts at its first byte.
    if (context->inputMode == workerlink::InputStream) workerlink::CreateCachedSocketReader(context);
    if (context->reader != nullptr) context->reader->Seek(context->reader, 0, 0);
    handle = NopaOpenData(adapterId, outputType, context->documentName, workerlink::WorkerReadCallback, context);
  } else {
    // Any other input mode is rejected before any adapter runs: kInvalidInput goes into *error and
    // failure is left as it was.
    Logger_LogError(context->logger, logContext, kInvalidInput, "Invalid indata type #%d", context->inputMode);
    *error = kInvalidInput;
    return nullptr;
  }
  // A null handle sets *error to kOpenFailed, and failure gets the API's error with any reader
  // error put in front.
  if (handle == nullptr) {
    *failure = LogLastError(context, logContext);
    AddReaderError(context, failure);
    *error = kOpenFailed;
  }
  return handle;
}

int ConvertAndClose(const char* adapterId, ConversionHandle handle, const char* outputPath,
                    workerlink::WorkerContext* context, const char* logContext, LastError* failure) {
  // NopaClose runs whatever the convert result, so the handle is closed on every path; outputPath
  // may be null when output goes through callbacks.
  int result = NopaConvert(adapterId, handle, outputPath);
  if (result != 0) *failure = LogLastError(context, logContext);
  NopaClose(adapterId, handle);
  // An adapter that took a failed read for the end of the document has
  // converted only part of it.
  if (AddReaderError(context, failure) && result == 0) {
    Logger_LogError(context->logger, logContext, kOpenFailed, "%s", failure->text.c_str());
    // Only a convert that reported success is turned into kOpenFailed; an adapter error keeps its
    // own code, while the reader's text is still put in front of it.
    result = kOpenFailed;
  }
  return result;
}

}  // namespace runnercommon
