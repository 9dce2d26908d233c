// Set-up and tear-down of one call, the argument list and the option test.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "baselib/memory.h"
#include "baselib/strings.h"
#include "config_dirs.h"
#include "context.h"
#include "prop_map.h"
#include "record_snapshot.h"
#include "writer_thread.h"

namespace hostext {

namespace {

// Frees a list ended by a null entry: each string up to the first null, then the array itself. A
// null list is accepted and does nothing.
void freeArguments(char** list) {
  if (list == nullptr) return;
  for (char** p = list; *p != nullptr; ++p) KvoMemFree(*p);
  KvoMemFree(list);
}

// Allocates n + 1 bytes and copies the first n bytes of the source into them. With n of 0 nothing
// is copied, and a failed allocation comes back as null.
char* dupBytes(const char* bytes, size_t n) {
  auto* text = static_cast<char*>(KvoMemAlloc(n + 1));
  if (text != nullptr && n > 0) memcpy(text, bytes, n);
  return text;
}

// The directory part of a path: everything before its last separator.
char* directoryOf(const char* path) {
  // Examples: "/var/log/a.log" gives "/var/log". A bare "a.log" has no slash and gives null.
  // "/a.log" has its slash at the start and also gives null.
  const char* slash = strrchr(path, '/');
  if (slash == nullptr || slash == path) return nullptr;
  return dupBytes(path, static_cast<size_t>(slash - path));
}

}  // namespace

void Hostext_SetMessage(AseContext* context, const char* format, ...) {
  FilterData* d = Data(context);
  if (d == nullptr) return;
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to the size of vyk_message, so a long format never writes past the
  // field.
  vsnprintf(d->vyk_message, sizeof d->vyk_message, format, args);
  va_end(args);
}

void Hostext_ParseArguments(AseContext* context) {
  FilterData* d = Data(context);
  // The capacity counts slots for pointers. Each pair grows it by 2, so one slot is always left
  // for the closing null. Trace: 1 slot, then 3 after the first pair, then 5 after the second.
  size_t capacity = 1;
  size_t used = 0;
  auto** list = static_cast<char**>(KvoMemAlloc(sizeof(char*)));
  // If the first allocation fails, the arguments parsed earlier stay in place.
  if (list == nullptr) return;
  if (d != nullptr && d->vyk_arguments_length > 0 && d->vyk_arguments != nullptr) {
    // The text is the server's length of bytes, up to an earlier NUL; nothing
    // beyond that length is read.
    const char* text = d->vyk_arguments;
    size_t length = strnlen(text, static_cast<size_t>(d->vyk_arguments_length));
    size_t start = 0;
    while (start < length) {
      // Lines end at LF only. A CR before the LF stays at the end of the value, so "A=b\r\n" gives
      // the value "b\r".
      const void* lf = memchr(text + start, '\n', length - start);
      if (lf == nullptr) break;  // a last line without a line feed is not read
      size_t end = static_cast<size_t>(static_cast<const char*>(lf) - text);
      // Only the first '=' splits the line, so "A=b=c" gives key "A" and value "b=c". A line
      // without '=' is skipped.
      const void* eq = memchr(text + start, '=', end - start);
      if (eq != nullptr) {
        size_t eqPos = static_cast<size_t>(static_cast<const char*>(eq) - text);
        char* key = dupBytes(text + start, eqPos - start);
        char* value = dupBytes(text + eqPos + 1, end - eqPos - 1);
        if (used + 3 > capacity) {
          size_t grown = capacity + 2;
          auto** bigger = static_cast<char**>(KvoMemRealloc(list, grown * sizeof(char*)));
          // When growth fails, the pairs parsed so far are kept and parsing stops.
          if (bigger == nullptr) {
            KvoMemFree(key);
            KvoMemFree(value);
            break;
          }
          list = bigger;
          capacity = grown;
        }
        list[used++] = key;
        list[used++] = value;
        Logger_LogDebug(context->logger, "OrvoFilter", "ARGUMENT %s:=\"%s\"", key, value);
      }
      start = end + 1;
    }
  }
  // The list is built and ended first. Only then is any previous list freed and replaced, so a new
  // parse swaps the whole list at once.
  list[used] = nullptr;
  freeArguments(context->arguments);
  context->arguments = list;
}

const char* Hostext_GetArgument(AseContext* context, const char* key) {
  if (context->arguments == nullptr) return "";
  // The list is walked in pairs and stops at a null key or a null value. With duplicate keys the
  // first one wins, and a missing key gives "".
  for (char** p = context->arguments; p[0] != nullptr && p[1] != nullptr; p += 2) {
    if (KvoStrNoCaseEquals(p[0], key)) return p[1];
  }
  return "";
}

int Hostext_TestOptions(AseContext*, int mask, int all, int count, ...) {
  va_list bits;
  va_start(bits, count);
  int any = 0;
  int every = 1;
  // For each bit it checks whether the mask has it. Example: mask FD_PATH with bits FD_MEMORY,
  // FD_PATH, FD_FILE gives any = 1 but every = 0. With all = 0 the result is 1, with all != 0 it
  // is 0. A count of 0 gives 1 when all is set and 0 otherwise.
  for (int i = 0; i < count; ++i) {
    int bit = va_arg(bits, int);
    if ((mask & bit) != 0) any = 1;
    else every = 0;
  }
  va_end(bits);
  return all != 0 ? every : any;
}

int Hostext_BadOptionsMask(AseContext* context, const char* logContext) {
  Hostext_SetMessage(context, "Invalid filter invocation - bad vyk_options mask.\n");
  Logger_LogError(context->logger, logContext, 0, "Invalid filter invocation - bad vyk_options mask.");
  // The code goes into the record and is also returned, so the caller can return it straight away.
  Data(context)->vyk_result = kAseInvalidCall;
  return kAseInvalidCall;
}

void Hostext_InitContext(AseContext* context, FilterData* caller) {
  // Zeroing first leaves every pointer null and every flag 0 before any step can fail. The sockets
  // are then set to -1 to mean not open.
  memset(context, 0, sizeof *context);
  context->readSocket = -1;
  context->writeSocket = -1;
  context->scratch = strbuf_create(256, "");
  context->copy = Hostext_CopyInFilterData(caller);
  // This must follow the copy-in, because parsing reads vyk_arguments through Data(context).
  Hostext_ParseArguments(context);

  char confDir[kPathBufferSize];
  if (GetQelConfigDir(confDir, nullptr) == 0) {
    std::string path = std::string(confDir) + "/hostext.conf";
    context->conf = Config_Open(path.c_str());
    if (context->conf != nullptr) context->confRoot = context->conf->first;
  }
  Hostext_SetDefaultLogDirectory(context);
  context->logLevelKey = "AseLogLevel";
  Hostext_SetLogLevel(context);

  char logFile[kPathBufferSize];
  Hostext_GetLogFileName(context, logFile);
  // A log level of 0 or below creates no logger, so context->logger stays null for the rest of the
  // call.
  if (context->logLevel > 0) context->logger = Logger_New(context->logLevel, logFile, 0);
  if (context->logLevel > 3) Logger_LogInfo(context->logger, "OrvoFilter", "Logging started.");
  // The workers log beside the extension: the directory of its log file.
  if (context->workerLogDir == nullptr) context->workerLogDir = directoryOf(logFile);
  Logger_LogDebug(context->logger, "Orvoqel NOPA ASE", "Starting now");

  const char* value = Hostext_GetConfigValue(context, "RequestTimeout");
  // When a key is missing from the configuration the defaults apply: 60 for the request and 20 for
  // each I/O wait.
  context->requestTimeout = value != nullptr ? Hostext_ParseNumber(value) : 60;
  value = Hostext_GetConfigValue(context, "IOTimeout");
  context->ioTimeout = value != nullptr ? Hostext_ParseNumber(value) : 20;

  context->htmlFormat = 0;
  context->htmlExport = 0;
  int charset = VYK_CHARSET_UTF8;
  // An odd status counts as success, and then the charset the session reports is used. Otherwise
  // the charset falls back to 1.
  context->charset = odd(VykSessionInfo(10, nullptr, &charset, 0)) ? charset : 1;
}

void Hostext_FreeContext(AseContext* context) {
  // The writer thread is stopped first, because it sends from the spool that is freed next.
  Writer_Stop(context);
  Spool_Free(context);
  Snapshot_Free(context);
  strbuf_destroy(context->carryOver);
  strbuf_destroy(context->htmlTemplate);
  strbuf_destroy(context->htmlDirectory);
  strbuf_destroy(context->htmlSource);
  SPropMap_Free(context->propMap);
  Logger_Delete(context->logger);
  freeArguments(context->arguments);
  if (context->conf != nullptr) Config_Close(context->conf);
  Hostext_CopyOutFilterData(context->copy);
  strbuf_destroy(context->scratch);
  KvoMemFree(context->workerLogDir);
  // Zeroing at the end leaves no stale pointers in the context.
  memset(context, 0, sizeof *context);
}

}  // namespace hostext
