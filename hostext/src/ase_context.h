// The private state of one extension call, and the routines of the library
// that work on it.
#ifndef HOSTEXT_ASE_CONTEXT_H
#define HOSTEXT_ASE_CONTEXT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "baselib/config.h"
#include "baselib/logging.h"
#include "baselib/sockets.h"
#include "baselib/strbuf.h"
#include "baselib/threads.h"
#include "norbrtl64/filterdata.h"
#include "norbrtl64/norbrtl.h"

// Result codes of the routines.
constexpr int kAseSuccess = 1;
constexpr int kAseFailed = 0;
constexpr int kAseInvalidCall = 8866;
constexpr int kCodeMissingArgument = 277;
constexpr int kCodeBadArgument = 50001;
constexpr int kCodeFileTypeAnalysis = 50002;
constexpr int kCodeLink = 50008;
constexpr int kCodeNoMemory = 50009;
constexpr int kCodeNoConfigDir = 50999;

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 6;
constexpr int kVersionBuild = 1;
constexpr int kVersionPatch = 0;

constexpr size_t kPathBufferSize = 1024;

// The private copy of the caller's record: a pointer to it, then its fields.
struct FilterDataCopy {
  FilterData* caller;
  FilterData data;
};
static_assert(sizeof(FilterDataCopy) == 400, "the private copy takes 400 bytes");

struct SPropMap;
struct RecordSnapshot;
struct WriterSpool;

struct AseContext {
  FilterDataCopy* copy;
  char** arguments;           // key, value, ..., null
  char* workerLogDir;
  Logger* logger;
  int logLevel;
  const char* logLevelKey;
  strbuf* scratch;
  Config* conf;               // hostext.conf, or null
  ConfigSection* confRoot;    // its unnamed section
  int charset;                // session character set
  int readFailed;
  SOCKET readSocket;          // the worker's output stream
  SOCKET writeSocket;         // the worker's input stream; owned by the writer thread once it runs
  int dataPart;
  int propertyPart;
  int propValueField;
  int propNameField;
  int textField;              // negative while a re-extraction runs
  SPropMap* propMap;
  KvoThread* writer;
  strbuf* carryOver;
  int requestTimeout;
  int ioTimeout;
  int html;
  strbuf* htmlTemplate;
  strbuf* htmlDirectory;
  strbuf* htmlSource;
  int htmlFormat;
  int htmlExport;
  // Beyond the record of the design: the bytes of a FILE* document that the
  // writer sends, kept until the extraction has succeeded.
  WriterSpool* spool;
  RecordSnapshot* snapshot;
  int64_t fileBase;           // where a FILE* document begins in its stream
  // Set by the writer when the blob could not be read whole: the status of
  // the failed read (0 when the blob ended early), the bytes sent and its size.
  int writerReadFailed;
  int writerReadStatus;
  int64_t writerSent;
  int64_t writerSize;
};

FilterData* Data(AseContext* context);

// ---- set-up and arguments ------------------------------------------------
FilterDataCopy* Hostext_CopyInFilterData(FilterData* caller);
FilterData* Hostext_CopyOutFilterData(FilterDataCopy* copy);
void Hostext_InitContext(AseContext* context, FilterData* caller);
void Hostext_FreeContext(AseContext* context);
void Hostext_ParseArguments(AseContext* context);
int Hostext_TestOptions(AseContext* context, int mask, int all, int count, ...);
// The value of the first argument of that key (any case), "" when absent.
const char* Hostext_GetArgument(AseContext* context, const char* key);
// Sets vyk_message (cut to 255 bytes) from a format.
void Hostext_SetMessage(AseContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Hostext_BadOptionsMask(AseContext* context, const char* logContext);

// ---- configuration, directories, logging -----------------------------------
int GetQelConfigDir(char* target, Logger* logger);
const char* Hostext_GetConfigValue(AseContext* context, const char* key);
void Hostext_SetLogLevel(AseContext* context);
char* Hostext_GetLogFileName(AseContext* context, char* target);
void Hostext_SetDefaultLogDirectory(AseContext* context);
char* ResolveDir(AseContext* context, char* target);
int Hostext_IsOutsideinEnabled();
// Reads leading decimal digits; anything else gives 0.
int Hostext_ParseNumber(const char* text);
// The worker's configuration directory: the product's, else <install>/conf.
std::string Hostext_WorkerConfDir(const char* installDir);

// ---- record fields and result storing -------------------------------------
int CheckTextField(AseContext* context, strbuf* name, char* message, int messageSize);
int Hostext_CheckFieldType(AseContext* context, const char* name, int expectedType, int* number, int* type,
                           char* message, int messageSize);
int Hostext_ReportError(AseContext* context, int status, const char* logContext);
int GetPhraseValuePtr(AseContext* context, int field, int part, int index, strbuf* target);
int SetFieldValue(AseContext* context, int field, int part, int index, const char* value, int length);
int StoreTextChunk(AseContext* context, VykCursor* textCursor, const char* bytes, int length, int final);
int StoreProperty(AseContext* context, const char* name, const char* value, int valueLength);
int StoreFileBlob(AseContext* context, const char* path);
// Appends bytes to the blob in pieces; the last status.
int Hostext_PutBlobBytes(AseContext* context, const char* bytes, size_t length);
// The runtime's text of a status, into buffer (size bytes).
void Hostext_StatusText(int status, char* buffer, int size);
// The longest prefix of at most limit bytes that ends on a character boundary
// of the session's character set.
size_t Hostext_CutLength(AseContext* context, const char* value, size_t length, size_t limit);

// ---- file-type fallback ------------------------------------------------------
struct SignatureRecord;
const SignatureRecord* Hostext_CheckFileSig(AseContext* context);
size_t Hostext_FileSigCallback(void* context, void* buffer, uint64_t offset, size_t count);
// "dummy" and the detected extension, or "DUMMY.DOC".
std::string Hostext_FallbackName(AseContext* context, const char* logContext);

// ---- record snapshot: a failed call leaves the record as it was -------------
void Snapshot_AddField(AseContext* context, int field, int part);
void Snapshot_Restore(AseContext* context);
void Snapshot_Free(AseContext* context);

#endif
