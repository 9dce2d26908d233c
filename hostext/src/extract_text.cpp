// The text extraction driver: textrunner for the current record's document,
// its text and properties into the record's fields, the document into the
// record's blob.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baselib/dynlib.h"
#include "baselib/process.h"
#include "baselib/strings.h"
#include "config_dirs.h"
#include "context.h"
#include "drivers.h"
#include "file_sig.h"
#include "link_server.h"
#include "prop_map.h"
#include "record_fields.h"
#include "record_snapshot.h"
#include "worker_run.h"
#include "workerlink/packets.h"
#include "writer_thread.h"

namespace hostext {

namespace {

const char* const kCtx = "Hostext_ViewExtractText";
const char* const kEndCtx = "qyExtractText";

const WorkerTexts kTexts = {kCtx, kEndCtx, "Text extraction", "extractor", "Extractor", true, true};

struct Run : WorkerRun {
  // Holds the cursor that the text chunks are stored through. Both exits delete it.
  VykCursor textCursor = nullptr;

  void snapshotFields() {
    // The text field is recorded by its absolute number, since it is negative during a
    // re-extraction. Then come the property name and value fields and every mapped property field,
    // so that finish() can put them back on failure.
    Snapshot_AddField(context, context->textField < 0 ? -context->textField : context->textField, context->dataPart);
    Snapshot_AddField(context, context->propNameField, context->propertyPart);
    Snapshot_AddField(context, context->propValueField, context->propertyPart);
    for (SPropMap* e = context->propMap; e != nullptr; e = e->next)
      Snapshot_AddField(context, e->fieldNumber, context->propertyPart);
  }

  // The document into the blob, once the extraction has succeeded.
  void storeDocument() {
    // The document is stored only after success and only when FD_NO_BLOB is not set.
    if (!odd(d->vyk_result) || (d->vyk_flags & FD_NO_BLOB) != 0) return;
    bool memoryBlock = (d->vyk_options & FD_MEMORY) != 0 && d->vyk_data != nullptr;
    bool path = (d->vyk_options & FD_PATH) != 0;
    // A file document is FD_FILE without FD_MEMORY. An FD_MEMORY record with no data in it is
    // neither a memory block nor a file.
    bool file = (d->vyk_options & FD_FILE) != 0 && (d->vyk_options & FD_MEMORY) == 0;
    if (!memoryBlock && !path && !file) return;
    int field = 0;
    int part = 0;
    VykCursorInfo(d->vyk_blob_cursor, 1, &field);
    VykCursorInfo(d->vyk_blob_cursor, 3, &part);
    // The blob's field and part come from the cursor, and they join the snapshot before anything
    // is written, so a failed store can be undone.
    Snapshot_AddField(context, field, part);
    int status = 1;
    if (path) {
      Logger_LogDebug(context->logger, kCtx, "Storing file as blob to record.");
      const char* bytes = static_cast<const char*>(d->vyk_data);
      // vyk_data holds the path's bytes, taken up to the record's length or an earlier NUL.
      std::string file(bytes, strnlen(bytes, static_cast<size_t>(d->vyk_data_length)));
      status = StoreFileBlob(context, file.c_str());
      // A result of -1 is mapped to a store I/O error so that odd() reads it as a failure.
      if (status == -1) status = VYK_ERR_STORE_IO;
    } else if (memoryBlock) {
      Logger_LogDebug(context->logger, kCtx, "Storing memory blob.");
      status = VykPutBlobBlock(d->vyk_blob_cursor, d->vyk_data_length, d->vyk_data);
      Logger_LogDebug(context->logger, "StoreBlob", "Wrote %d of %d bytes to STRING field.",
                      odd(status) ? d->vyk_data_length : 0, d->vyk_data_length);
    } else {
      // The writer is stopped before the spool it fills is stored into the blob.
      Writer_Stop(context);
      status = Spool_StoreToBlob(context);
    }
    if (!odd(status)) {
      char text[1024];
      Hostext_StatusText(status, text, sizeof text);
      Hostext_SetMessage(context, "Could not put blob block. %s\n", text);
      Logger_LogError(context->logger, "StoreBlob", status, "Could not put blob block. %s", text);
      // Setting a failing vyk_result here makes finish() restore the snapshot.
      d->vyk_result = status;
    }
  }

  int finish() {
    closeNetwork();
    killWorker();
    // A failed call puts the recorded fields back.
    if (!odd(d->vyk_result)) Snapshot_Restore(context);
    if (odd(d->vyk_result))
      Logger_LogWarning(context->logger, kEndCtx, 0, "Extraction of the text finished successfully.");
    else Logger_LogWarning(context->logger, kEndCtx, 0, "Extraction of the text finished with errors.");
    // The sign of a re-extraction's text field is reversed here, so the context leaves with a
    // positive field number.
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
    // Unlike finish(), this does not restore the snapshot.
    return 0;
  }
};

}  // namespace

// Drives one text extraction. It checks the record and arguments and sets the cursor on the text
// field, recording what may change. It then runs textrunner, stores its text and properties as
// they arrive, and stores the document into the blob on success.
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
  // A value of 0 means a field or part that was not given.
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
        {"FILENAME", &fileName},           {"TEXTFIELD", &textFieldName},   {"PROPVALUEFIELD", &propValueField},
        {"PROPNAMEFIELD", &propNameField}, {"PROPERTYPART", &propertyPart}, {"DATAPART", &dataPart},
        {"FILENAMEFIELD", &fileNameField}, {"REEXTRACT", &reextract},       {"PROPERTYMAP", &propertyMap}};
    for (const auto& [key, value] : keys) Logger_LogDebug(log, kCtx, "%s=\"%s\"", key, value->c_str());
  }

  std::string name = fileName;
  if (name.empty() && !fileNameField.empty()) {
    int number = 0, type = 0, flags = 0;
    if (odd(VykCheckField(d->vyk_record, fileNameField.c_str(), &number, &type, &flags)) &&
        GetPhraseValuePtr(context, number, 0, 1, context->scratch) == 1)
      name = strbuf_get(context->scratch);
  }
  // TEXTFIELD is required, and its absence is reported only after the file name lookup.
  if (textFieldName.empty()) {
    Hostext_SetMessage(context, "Invalid filter invocation - TEXTFIELD argument missing.\n");
    Logger_LogError(log, kCtx, kCodeMissingArgument, "Invalid filter invocation - TEXTFIELD argument missing.");
    d->vyk_result = kAseInvalidCall;
    return kAseInvalidCall;
  }
  // The map is kept in the context and is freed by Hostext_FreeContext.
  context->propMap = SPropMap_InitFromString(propertyMap.c_str(), context, log);

  strbuf* fieldName = strbuf_create(64, textFieldName.c_str());
  char message[512];
  int checked = CheckTextField(context, fieldName, message, sizeof message);
  strbuf_destroy(fieldName);
  if (checked != 1) return checked;
  // REEXTRACT=1 is marked by a negative text field number. Both exits reverse the sign again.
  if (KvoStrNoCaseEquals(reextract.c_str(), "1") && context->textField > 0) {
    Logger_LogDebug(log, kCtx, "Configuring for re-extraction to field #%d", context->textField);
    context->textField = -context->textField;
  }
  // The parts stay 0 unless they are given.
  if (!propertyPart.empty()) context->propertyPart = Hostext_ParseNumber(propertyPart.c_str());
  if (!dataPart.empty()) context->dataPart = Hostext_ParseNumber(dataPart.c_str());
  int type = 0, flags = 0;
  // A property field that cannot be checked only warns and stays 0.
  if (!propNameField.empty()) {
    int number = 0;
    int status = VykCheckField(d->vyk_record, propNameField.c_str(), &number, &type, &flags);
    if (odd(status)) {
      context->propNameField = number;
    } else {
      Hostext_StatusText(status, message, sizeof message);
      Logger_LogWarning(log, kCtx, 0, "Could not verify property name field \"%s\". %s", propNameField.c_str(),
                        message);
    }
  }
  if (!propValueField.empty()) {
    int number = 0;
    int status = VykCheckField(d->vyk_record, propValueField.c_str(), &number, &type, &flags);
    if (odd(status)) {
      context->propValueField = number;
    } else {
      Hostext_StatusText(status, message, sizeof message);
      Logger_LogWarning(log, kCtx, 0, "Could not verify property value field \"%s\". %s", propValueField.c_str(),
                        message);
    }
  }

  Run run{{context, d, kTexts}};
  // A failed switch to the data part is only logged; the cursor is still set on the text field.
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
    // The return of early() is dropped; the cursor status becomes the call's result.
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
  if (!run.listen(&port)) return run.early();
  std::vector<std::string> args = Hostext_WorkerCommand(context, installDir, "textrunner", "DefaultTextAdapter", port);
  const bool pathDocument = (d->vyk_options & FD_PATH) != 0;
  // Without a property name field, the worker is told not to send properties.
  if (propNameField.empty()) args.push_back("-no-properties");
  Hostext_AddDocumentArgs(&args, d, name);
  // Unlike the HTML driver, this driver always asks for -unicode.
  args.push_back("-unicode");
  if (!run.start(args) || !run.connect(pathDocument)) return run.early();
  if (!pathDocument && !run.startWriter()) return run.early();

  bool handshake = false;
  bool aborted = run.readPackets(
      [&](const workerlink::DecodedPacket& packet) {
        if (packet.type == workerlink::PacketText) {
          StoreTextChunk(context, &run.textCursor, packet.data.data(), static_cast<int>(packet.data.size()), 0);
        } else if (packet.type == workerlink::PacketProperty && context->propValueField >= 1) {
          StoreProperty(context, packet.name.c_str(), packet.value.data(), static_cast<int>(packet.value.size()));
        }
      },
      &handshake);

  if (!aborted) {
    // The last call, with its final argument set to 1, ends the text.
    int stored = StoreTextChunk(context, &run.textCursor, nullptr, 0, 1);
    if (!odd(stored) && odd(d->vyk_result)) {
      // The text would be lost: the call fails rather than report success.
      Hostext_StatusText(stored, message, sizeof message);
      Hostext_SetMessage(context, "Could not store the extracted text. %s\n", message);
      Logger_LogError(log, kCtx, stored, "Could not store the extracted text. %s", message);
      d->vyk_result = stored;
    }
    // The worker is awaited only when the packet loop ended normally.
    if (run.awaitWorker(handshake)) aborted = true;
  }
  if (aborted) run.abort();
  // The writer's outcome is checked before storeDocument, which stores only while vyk_result is
  // odd.
  Writer_CheckDocument(context, kCtx);
  run.storeDocument();
  return run.finish();
}

}  // namespace hostext
