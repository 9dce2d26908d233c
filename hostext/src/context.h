// The private state of one extension call: the copy of the caller's record,
// the parsed arguments and what the drivers keep between their steps.
#ifndef HOSTEXT_CONTEXT_H
#define HOSTEXT_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "baselib/config.h"
#include "baselib/logging.h"
#include "baselib/sockets.h"
#include "baselib/strbuf.h"
#include "baselib/threads.h"
#include "codes.h"
#include "norbrtl64/filterdata.h"
#include "norbrtl64/norbrtl.h"

// The property map's record is shared with the import engine (propmap).
struct SPropMap;

namespace hostext {

constexpr size_t kPathBufferSize = 1024;

// The private copy of the caller's record: a pointer to it, then its fields.
struct FilterDataCopy {
  FilterData* caller;
  FilterData data;
};
static_assert(sizeof(FilterDataCopy) == 400, "the private copy takes 400 bytes");

struct RecordSnapshot;
struct WriterSpool;

struct AseContext {
  FilterDataCopy* copy;
  char** arguments;  // key, value, ..., null
  char* workerLogDir;
  Logger* logger;
  int logLevel;
  const char* logLevelKey;
  strbuf* scratch;
  Config* conf;             // hostext.conf, or null
  ConfigSection* confRoot;  // its unnamed section
  int charset;              // session character set
  int readFailed;
  SOCKET readSocket;   // the worker's output stream
  SOCKET writeSocket;  // the worker's input stream; owned by the writer thread once it runs
  int dataPart;
  int propertyPart;
  int propValueField;
  int propNameField;
  int textField;  // negative while a re-extraction runs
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
  int64_t fileBase;  // where a FILE* document begins in its stream
  // Set by the writer when the blob could not be read whole: the status of
  // the failed read (0 when the blob ended early), the bytes sent and its size.
  int writerReadFailed;
  int writerReadStatus;
  int64_t writerSent;
  int64_t writerSize;
};

// The context's copy of the record, or null.
FilterData* Data(AseContext* context);
FilterDataCopy* Hostext_CopyInFilterData(FilterData* caller);
FilterData* Hostext_CopyOutFilterData(FilterDataCopy* copy);

void Hostext_InitContext(AseContext* context, FilterData* caller);
void Hostext_FreeContext(AseContext* context);

// ---- arguments -------------------------------------------------------------
void Hostext_ParseArguments(AseContext* context);
int Hostext_TestOptions(AseContext* context, int mask, int all, int count, ...);
// The value of the first argument of that key (any case), "" when absent.
const char* Hostext_GetArgument(AseContext* context, const char* key);
// Sets vyk_message (cut to 255 bytes) from a format.
void Hostext_SetMessage(AseContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Hostext_BadOptionsMask(AseContext* context, const char* logContext);

}  // namespace hostext

#endif
