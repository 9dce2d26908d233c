// The text extraction driver: textrunner for the current record's document,
// its text and properties into the record's fields, the document into the
// record's blob.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ase_context.h"
#include "baselib/dynlib.h"
#include "baselib/process.h"
#include "baselib/strings.h"
#include "drivers.h"
#include "link_server.h"
#include "prop_map.h"
#include "workerlink/packets.h"
#include "writer_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kCtx = "Hostext_ViewExtractText";
const char* const kEndCtx = "qyExtractText";

bool odd(int status) { return (status & 1) != 0; }

std::string errorText(int error) {
  char text[512] = "";
  KvoGetErrorText(error, text, sizeof text);
  return text;
}

long long secondsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count();
}

// The argv form of the command line, as a log line.
std::string displayCommand(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      line += a;
      continue;
    }
    line += '"';
    for (char c : a) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

// Starts the worker with the standard streams on /dev/null; 0 or an errno value.
int startWorker(const std::vector<std::string>& args, uint32_t* pid) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return errno;
  uint32_t rc = KvoExecArgv(argv.data(), 0, null, null, null, pid);
  close(null);
  return static_cast<int>(rc);
}

struct Run {
  AseContext* context;
  FilterData* d;
  VykCursor textCursor = nullptr;
  SOCKET listener = -1;
  uint32_t pid = 0;
  bool workerRuns = false;

  void killWorker() {
    if (!workerRuns) return;
    KvoKillProcessTree(pid);
    KvoWaitProcess(pid, 5000, nullptr);
    workerRuns = false;
  }

  // The writer goes first, so that nothing it uses is closed under it.
  void closeNetwork() {
    Writer_Stop(context);
    Logger_LogDebug(context->logger, kCtx, "Network communication is to be stopped.");
    KvoCloseSocket(listener);
    listener = -1;
    KvoCloseSocket(context->readSocket);
    context->readSocket = -1;
    KvoCloseSocket(context->writeSocket);
    context->writeSocket = -1;
    KvoStopNetwork();
    Logger_LogDebug(context->logger, kCtx, "Network communication stopped.");
  }

  void snapshotFields() {
    Snapshot_AddField(context, context->textField < 0 ? -context->textField : context->textField, context->dataPart);
    Snapshot_AddField(context, context->propNameField, context->propertyPart);
    Snapshot_AddField(context, context->propValueField, context->propertyPart);
    for (SPropMap* e = context->propMap; e != nullptr; e = e->next) Snapshot_AddField(context, e->fieldNumber, context->propertyPart);
  }

  void abort() {
    Logger_LogWarning(context->logger, kEndCtx, 0, "Reading aborted, extractor process must be killed!");
    d->vyk_result = 0;
    if (d->vyk_message[0] == '\0') Hostext_SetMessage(context, "Text extraction aborted (timeout).");
    killWorker();
    if (context->writer != nullptr) {
      Logger_LogDebug(context->logger, kCtx, "Writer thread is to be terminated!");
      Writer_Stop(context);
    }
    Logger_LogDebug(context->logger, kCtx, "Abortion succeeded.");
  }

  // The document into the blob, once the extraction has succeeded.
  void storeDocument() {
    if (!odd(d->vyk_result) || (d->vyk_flags & FD_NO_BLOB) != 0) return;
    bool memoryBlock = (d->vyk_options & FD_MEMORY) != 0 && d->vyk_data != nullptr;
    bool path = (d->vyk_options & FD_PATH) != 0;
    bool file = (d->vyk_options & FD_FILE) != 0 && (d->vyk_options & FD_MEMORY) == 0;
    if (!memoryBlock && !path && !file) return;
    int field = 0;
    int part = 0;
    VykCursorInfo(d->vyk_blob_cursor, 1, &field);
    VykCursorInfo(d->vyk_blob_cursor, 3, &part);
    Snapshot_AddField(context, field, part);
    int status = 1;
    if (path) {
      Logger_LogDebug(context->logger, kCtx, "Storing file as blob to record.");
      const char* bytes = static_cast<const char*>(d->vyk_data);
      std::string file(bytes, strnlen(bytes, static_cast<size_t>(d->vyk_data_length)));
      status = StoreFileBlob(context, file.c_str());
      if (status == -1) status = VYK_ERR_STORE_IO;
    } else if (memoryBlock) {
      Logger_LogDebug(context->logger, kCtx, "Storing memory blob.");
      status = VykPutBlobBlock(d->vyk_blob_cursor, d->vyk_data_length, d->vyk_data);
      Logger_LogDebug(context->logger, "StoreBlob", "Wrote %d of %d bytes to STRING field.",
                      odd(status) ? d->vyk_data_length : 0, d->vyk_data_length);
    } else {
      Writer_Stop(context);
      status = Spool_StoreToBlob(context);
    }
    if (!odd(status)) {
      char text[1024];
      Hostext_StatusText(status, text, sizeof text);
      Hostext_SetMessage(context, "Could not put blob block. %s\n", text);
      Logger_LogError(context->logger, "StoreBlob", status, "Could not put blob block. %s", text);
      d->vyk_result = status;
    }
  }

  int finish() {
    closeNetwork();
    killWorker();
    if (!odd(d->vyk_result)) Snapshot_Restore(context);
    if (odd(d->vyk_result)) Logger_LogWarning(context->logger, kEndCtx, 0, "Extraction of the text finished successfully.");
    else Logger_LogWarning(context->logger, kEndCtx, 0, "Extraction of the text finished with errors.");
    if (context->textField < 0) context->textField = -context->textField;
    if (textCursor != nullptr) VykDeleteCursor(&textCursor);
    return d->vyk_result;
  }

  // Early failures: the routine returns 0, vyk_result holds the code.
  int early() {
    closeNetwork();
    killWorker();
    if (textCursor != nullptr) VykDeleteCursor(&textCursor);
    if (context->textField < 0) context->textField = -context->textField;
    return 0;
  }
};

}  // namespace

int Hostext_ViewExtractText(AseContext* context) {
  Logger* log = context->logger;
  Logger_LogInfo(log, kCtx, "Orvoqel v%d.%d-%d:%d text extraction ASE for Orvoqel clients entered.", kVersionMajor,
                 kVersionMinor, kVersionBuild, kVersionPatch);
  FilterData* d = Data(context);
  if (d == nullptr || context->copy->caller == nullptr) {
    Logger_LogFatalError(log, kCtx, kCodeMissingArgument, "NULL FilterData argument.");
    return kAseInvalidCall;
  }
  d->vyk_result = kAseSuccess;
  context->textField = context->propNameField = context->propValueField = 0;
  context->dataPart = context->propertyPart = 0;
  context->html = 0;
  if (!Hostext_TestOptions(context, d->vyk_options, 0, 3, FD_MEMORY, FD_PATH, FD_FILE))
    return Hostext_BadOptionsMask(context, kCtx);

  const std::string fileName = Hostext_GetArgument(context, "FILENAME");
  const std::string textFieldName = Hostext_GetArgument(context, "TEXTFIELD");
  const std::string propertyPart = Hostext_GetArgument(context, "PROPERTYPART");
  const std::string dataPart = Hostext_GetArgument(context, "DATAPART");
  const std::string propNameField = Hostext_GetArgument(context, "PROPNAMEFIELD");
  const std::string propValueField = Hostext_GetArgument(context, "PROPVALUEFIELD");
  const std::string fileNameField = Hostext_GetArgument(context, "FILENAMEFIELD");
  const std::string reextract = Hostext_GetArgument(context, "REEXTRACT");
  const std::string propertyMap = Hostext_GetArgument(context, "PROPERTYMAP");
  if (context->logLevel == 5) {
    const std::pair<const char*, const std::string*> keys[] = {
        {"FILENAME", &fileName},         {"TEXTFIELD", &textFieldName},   {"PROPVALUEFIELD", &propValueField},
        {"PROPNAMEFIELD", &propNameField}, {"PROPERTYPART", &propertyPart}, {"DATAPART", &dataPart},
        {"FILENAMEFIELD", &fileNameField}, {"REEXTRACT", &reextract},      {"PROPERTYMAP", &propertyMap}};
    for (const auto& [key, value] : keys) Logger_LogDebug(log, kCtx, "%s=\"%s\"", key, value->c_str());
  }

  std::string name = fileName;
  if (name.empty() && !fileNameField.empty()) {
    int number = 0, type = 0, flags = 0;
    if (odd(VykCheckField(d->vyk_record, fileNameField.c_str(), &number, &type, &flags)) &&
        GetPhraseValuePtr(context, number, 0, 1, context->scratch) == 1)
      name = strbuf_get(context->scratch);
  }
  if (textFieldName.empty()) {
    Hostext_SetMessage(context, "Invalid filter invocation - TEXTFIELD argument missing.\n");
    Logger_LogError(log, kCtx, kCodeMissingArgument, "Invalid filter invocation - TEXTFIELD argument missing.");
    d->vyk_result = kAseInvalidCall;
    return kAseInvalidCall;
  }
  context->propMap = SPropMap_InitFromString(propertyMap.c_str(), context, log);

  strbuf* fieldName = strbuf_create(64, textFieldName.c_str());
  char message[512];
  int checked = CheckTextField(context, fieldName, message, sizeof message);
  strbuf_destroy(fieldName);
  if (checked != 1) return checked;
  if (KvoStrNoCaseEquals(reextract.c_str(), "1") && context->textField > 0) {
    Logger_LogDebug(log, kCtx, "Configuring for re-extraction to field #%d", context->textField);
    context->textField = -context->textField;
  }
  if (!propertyPart.empty()) context->propertyPart = Hostext_ParseNumber(propertyPart.c_str());
  if (!dataPart.empty()) context->dataPart = Hostext_ParseNumber(dataPart.c_str());
  int type = 0, flags = 0;
  if (!propNameField.empty()) {
    int number = 0;
    int status = VykCheckField(d->vyk_record, propNameField.c_str(), &number, &type, &flags);
    if (odd(status)) {
      context->propNameField = number;
    } else {
      Hostext_StatusText(status, message, sizeof message);
      Logger_LogWarning(log, kCtx, 0, "Could not verify property name field \"%s\". %s", propNameField.c_str(), message);
    }
  }
  if (!propValueField.empty()) {
    int number = 0;
    int status = VykCheckField(d->vyk_record, propValueField.c_str(), &number, &type, &flags);
    if (odd(status)) {
      context->propValueField = number;
    } else {
      Hostext_StatusText(status, message, sizeof message);
      Logger_LogWarning(log, kCtx, 0, "Could not verify property value field \"%s\". %s", propValueField.c_str(), message);
    }
  }

  Run run{context, d};
  if (context->dataPart > 0) {
    int status = VykSetRecordPart(&run.textCursor, d->vyk_record, context->dataPart);
    if (!odd(status)) {
      Hostext_StatusText(status, message, sizeof message);
      Logger_LogError(log, kCtx, status, "error #%d in VykSetRecordPart: %s", status, message);
    }
  }
  int status = VykSetCursor(&run.textCursor, d->vyk_record, context->textField, 0, 0);
  if (!odd(status)) {
    Hostext_StatusText(status, message, sizeof message);
    Hostext_SetMessage(context, "Could not set cursor to field \"%s\". %s\n", textFieldName.c_str(), message);
    Logger_LogError(log, kCtx, 0, "Could not set cursor to field \"%s\". %s", textFieldName.c_str(), message);
    d->vyk_result = status;
    run.early();
    return status;
  }
  char installDir[kPathBufferSize];
  if (ResolveDir(context, installDir) == nullptr) {
    Hostext_SetMessage(context, "Could not resolve Orvoqel installation directory");
    Logger_LogError(log, kCtx, 0, "Could not resolve Orvoqel installation directory");
    d->vyk_result = kAseInvalidCall;
    run.early();
    return kAseInvalidCall;
  }
  if (name.empty()) name = Hostext_FallbackName(context, kCtx);

  // What the run may change, so that a failure can put it back.
  run.snapshotFields();

  int port = 0;
  int rc = Link_Listen(&run.listener, &port);
  if (rc != 0) {
    std::string text = errorText(rc);
    Hostext_SetMessage(context, "Could not create listener socket. %s\n", text.c_str());
    Logger_LogError(log, kCtx, 0, "Could not create listener socket. %s", text.c_str());
    d->vyk_result = rc;
    return run.early();
  }
  Logger_LogDebug(log, kCtx, "Created listener on socket %d", port);

  if (context->workerLogDir != nullptr) {
    size_t n = strlen(context->workerLogDir);
    if (n > 1 && (context->workerLogDir[n - 1] == '/' || context->workerLogDir[n - 1] == '\\'))
      context->workerLogDir[n - 1] = '\0';
  }
  std::string adapter;
  if (const char* a = Hostext_GetConfigValue(context, "DefaultTextAdapter"); a != nullptr && a[0] != '\0') adapter = a;
  else if (Hostext_IsOutsideinEnabled()) adapter = "outsidein";
  const std::string confDir = Hostext_WorkerConfDir(installDir);

  const bool pathDocument = (d->vyk_options & FD_PATH) != 0;
  std::vector<std::string> args = {std::string(installDir) + "/bin/textrunner", "-ioversion", "1", "-conf",
                                   confDir + "/nopa.conf"};
  if (!adapter.empty()) args.insert(args.end(), {"-adapter", adapter});
  if (context->workerLogDir != nullptr && context->workerLogDir[0] != '\0')
    args.insert(args.end(), {"-logdir", context->workerLogDir});
  args.insert(args.end(), {"-loglevel", std::to_string(context->logLevel), "-port", std::to_string(port)});
  if (propNameField.empty()) args.push_back("-no-properties");
  if (pathDocument) {
    const char* bytes = static_cast<const char*>(d->vyk_data);
    size_t n = bytes != nullptr && d->vyk_data_length > 0 ? strnlen(bytes, static_cast<size_t>(d->vyk_data_length)) : 0;
    args.insert(args.end(), {"-in", std::string(bytes != nullptr ? bytes : "", n)});
  } else {
    args.insert(args.end(), {"-name", name});
  }
  args.push_back("-unicode");
  Logger_LogInfo(log, kCtx, "Extractor is to be executed; %s", displayCommand(args).c_str());
  rc = startWorker(args, &run.pid);
  if (rc != 0) {
    std::string text = errorText(rc);
    Hostext_SetMessage(context, "Could not create extractor process. %s\n", text.c_str());
    Logger_LogError(log, kCtx, rc, "Could not create extractor process. %s", text.c_str());
    d->vyk_result = rc;
    return run.early();
  }
  run.workerRuns = true;

  if (!pathDocument) {
    context->writeSocket = AcceptSocket(context, run.listener, context->ioTimeout, run.pid);
    if (context->writeSocket < 0) return run.early();
    Logger_LogDebug(log, kCtx, "Write socket connected.");
    TuneSocket(context, context->writeSocket);
  }
  context->readSocket = AcceptSocket(context, run.listener, context->ioTimeout, run.pid);
  if (context->readSocket < 0) return run.early();
  Logger_LogDebug(log, kCtx, "Read socket connected.");
  TuneSocket(context, context->readSocket);
  // No further connection is taken.
  KvoCloseSocket(run.listener);
  run.listener = -1;
  if (!pathDocument) {
    rc = Writer_Start(context);
    if (rc != 0) {
      std::string text = errorText(rc);
      Hostext_SetMessage(context, "Could not create writer thread. %s\n", text.c_str());
      Logger_LogError(log, kCtx, rc, "Could not create writer thread. %s", text.c_str());
      d->vyk_result = rc;
      return run.early();
    }
  }

  // The packet loop.
  const auto start = Clock::now();
  auto previous = start;
  bool handshake = false;
  bool aborted = false;
  int packets = 0;
  for (;;) {
    DecodeEnd end = DecodeFailed;
    DecodedPacket* packet =
        QelDecodeFromSocket(context->readSocket, context->ioTimeout, log, d->vyk_message, 255, &d->vyk_result, &end);
    if (packet == nullptr) {
      Logger_LogWarning(log, "ReadPacket", kCodeLink, "No packet received - connection reset?");
      context->readFailed = 1;
      if (end == DecodeEndOfStream && d->vyk_message[0] == '\0') {
        Hostext_SetMessage(context, "Text extraction aborted: the extractor ended the connection without finishing.\n");
      }
      if (packets == 0) aborted = true;
      break;
    }
    ++packets;
    switch (packet->type) {
      case workerlink::PacketError:
        Hostext_SetMessage(context, "Text extraction error. %s\n", packet->data.c_str());
        Logger_LogError(log, kCtx, 0, "Text extraction error. %s", packet->data.c_str());
        d->vyk_result = 0;
        break;
      case workerlink::PacketText:
        StoreTextChunk(context, &run.textCursor, packet->data.data(), static_cast<int>(packet->data.size()), 0);
        break;
      case workerlink::PacketProperty:
        if (context->propValueField >= 1)
          StoreProperty(context, packet->name.c_str(), packet->value.data(), static_cast<int>(packet->value.size()));
        break;
      case workerlink::PacketHandshake:
        handshake = true;
        break;
      default:
        break;
    }
    delete packet;
    long long total = secondsSince(start);
    if (total > context->requestTimeout) {
      d->vyk_result = 0;
      Hostext_SetMessage(context, "Text extraction aborted due to time restriction of max %d seconds per item.\n",
                         context->requestTimeout);
      Logger_LogError(log, kCtx, 0, "%s", d->vyk_message);
      aborted = true;
      break;
    }
    if (secondsSince(previous) > context->requestTimeout) {
      d->vyk_result = 0;
      Hostext_SetMessage(context, "Text extraction aborted after %d seconds due to processing time restrictions.\n",
                         static_cast<int>(total));
      Logger_LogError(log, kCtx, 0, "%s", d->vyk_message);
      aborted = true;
      break;
    }
    if (handshake) break;
    previous = Clock::now();
  }

  if (!aborted) {
    int stored = StoreTextChunk(context, &run.textCursor, nullptr, 0, 1);
    if (!odd(stored) && odd(d->vyk_result)) {
      // The text would be lost: the call fails rather than report success.
      Hostext_StatusText(stored, message, sizeof message);
      Hostext_SetMessage(context, "Could not store the extracted text. %s\n", message);
      Logger_LogError(log, kCtx, stored, "Could not store the extracted text. %s", message);
      d->vyk_result = stored;
    }
    if (handshake && !context->readFailed) TerminationHandshakeReply(context->readSocket);
    if (context->readFailed) {
      aborted = true;
    } else {
      uint32_t code = 0;
      int state = KvoWaitProcess(run.pid, 5000, &code);
      if (state == 0) {
        Logger_LogInfo(log, kCtx, "Communication ended, but extractor process still runs - killing!");
        run.killWorker();
      } else {
        run.workerRuns = false;
        if (state == 1 && code != 0) {
          d->vyk_result = 0;
          if (d->vyk_message[0] == '\0')
            Hostext_SetMessage(context, "Text extraction process failed (code #%d)\n", static_cast<int>(code));
          Logger_LogError(log, kCtx, static_cast<int>(code), "Text extraction process failed (code #%d)",
                          static_cast<int>(code));
        }
      }
    }
  }
  if (aborted) run.abort();
  run.storeDocument();
  return run.finish();
}
