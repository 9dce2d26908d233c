// The adapter contract of restfilter: plain text and properties from the
// Tika server on this machine.
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "baselib/files.h"
#include "baselib/strbuf.h"
#include "baselib/strings.h"
#include "baselib_internal/leading_integer.h"
#include "rest_state.h"

using adaptercommon::LogMessage;
using restfilter::ConversionRecord;

namespace restfilter {
namespace {

// Matched case-insensitively by CheckConversion against everything from the path's last dot on.
constexpr const char* kSupportedExtensions[] = {
    ".html", ".htm", ".xml",  ".xsl",  ".xsd",  ".doc",  ".docx",  ".dot",     ".dotx", ".xls",  ".xlsx", ".xlt",
    ".xltx", ".ppt", ".pptx", ".pot",  ".potx", ".pps",  ".ppsx",  ".vsd",     ".vsdx", ".odt",  ".fodt", ".ods",
    ".fods", ".odp", ".fodp", ".uop",  ".uot",  ".uos",  ".pages", ".numbers", ".key",  ".pdf",  ".rtf",  ".txt",
    ".csv",  ".rss", ".atom", ".chm",  ".c",    ".cpp",  ".java",  ".groovy",  ".epub", ".mbox", ".pst",  ".wpd",
    ".wp6",  ".wp7", ".qpw",  ".midi", ".mp3",  ".mp4",  ".mpeg",  ".wav",     ".aiff", ".au",   ".avi",  ".png",
    ".gif",  ".jpg", ".jpeg", ".bmp",  ".bpg",  ".webp", ".ico",   ".icon",    ".xcf",  ".dif",  ".gmd",
};
// Pins the entry count, so adding or removing an extension means changing 71 too.
static_assert(sizeof kSupportedExtensions / sizeof kSupportedExtensions[0] == 71);

// Copies the name, truncated to fit fileName (1023 bytes plus the terminator). A null name becomes
// empty, which BuildHeaders treats as no name at all.
void StoreName(ConversionRecord* record, const char* name) {
  snprintf(record->fileName, sizeof record->fileName, "%s", name != nullptr ? name : "");
}

}  // namespace
}  // namespace restfilter

KVO_API int GetAdapterApiVersion(void) {
  return NOPA_ADAPTER_API_VERSION;
}

// The first CurrentSettings call creates the settings with their defaults. libcurl's global setup
// must come before any handle that SendDocument or StatusCheck creates.
KVO_API int InitializeAdapter(void) {
  adaptercommon::ClearLastConversionError();
  restfilter::CurrentSettings();
  curl_global_init(CURL_GLOBAL_ALL);
  LogMessage(4, 0, "Adapter \"tikaserver\" initialized.");
  return 0;
}

// Undoes curl_global_init before the shared teardown, whose result is returned.
KVO_API int UninitializeAdapter(void) {
  curl_global_cleanup();
  return adaptercommon::FinishUninitialize();
}

KVO_API int SetConvertTextEncoding(const char* encoding) {
  return adaptercommon::AcceptTextEncoding(encoding);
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

// Only two keys are known, matched case-insensitively; other keys are ignored and every call
// returns 0. A TikaServerPort below 1 makes EffectivePort use the default port, and HTMLExportDir
// is cut to 1023 characters.
KVO_API int SetAdapterProperty(const char* key, const char* value) {
  restfilter::Settings& settings = restfilter::CurrentSettings();
  if (key != nullptr && KvoCompareNoCase(key, "TikaServerPort") == 0) {
    settings.port = baselib::leadingInt(value);
  } else if (key != nullptr && KvoCompareNoCase(key, "HTMLExportDir") == 0) {
    settings.htmlExportDir = value != nullptr ? value : "";
    if (settings.htmlExportDir.size() > 1023) settings.htmlExportDir.resize(1023);
  }
  adaptercommon::ClearLastConversionError();
  return 0;
}

// Hit information is accepted and ignored.
KVO_API int SetHitInfo(ConversionHandle, const HitInfo*) {
  adaptercommon::ClearLastConversionError();
  return 0;
}

KVO_API int CheckConversion(int outputType, const char* path) {
  LogMessage(5, 0, "tikaserver/CheckConversion for \"%s\"", path != nullptr ? path : "");
  // Only text output is offered. For "/in/Report.PDF" the last dot gives ".PDF", which matches
  // ".pdf" and yields Supported. A path without a dot, or "/v1.2/notes" whose suffix ".2/notes"
  // matches nothing, yields Maybe.
  if (outputType != static_cast<int>(AdapterOutputType::Text)) return static_cast<int>(ConvertAbility::NotSupported);
  const char* dot = path != nullptr ? strrchr(path, '.') : nullptr;
  if (dot == nullptr) return static_cast<int>(ConvertAbility::Maybe);
  LogMessage(5, 0, "tikaserver/CheckConversion extension to match is \"%s\"", dot);
  for (const char* extension : restfilter::kSupportedExtensions)
    if (KvoCompareNoCase(extension, dot) == 0) return static_cast<int>(ConvertAbility::Supported);
  return static_cast<int>(ConvertAbility::Maybe);
}

KVO_API ConversionHandle ConversionOpenFile(int outputType, const char* path) {
  const char* name = path != nullptr ? path : "";
  // fopen accepts a directory for reading, which would only fail mid-upload.
  struct stat st;
  // The 'e' in the mode is the glibc flag that opens the file close-on-exec.
  FILE* file = stat(name, &st) == 0 && S_ISDIR(st.st_mode) ? nullptr : fopen(name, "rbe");
  if (file == nullptr) {
    adaptercommon::SetLastConversionError(AdapterErrorOpenFailed, "Unable to open file \"%s\"", name);
    return nullptr;
  }
  auto* record = new (std::nothrow) ConversionRecord;
  if (record == nullptr) {
    fclose(file);
    adaptercommon::SetLastConversionError(AdapterErrorOpenFailed, "Unable to open file \"%s\"", name);
    return nullptr;
  }
  KvoFileStat info;
  // A size that cannot be read stays 0, meaning unknown, and SendDocument then sets no upload
  // length.
  record->size = KvoStatFile(&info, name) == 0 ? info.size : 0;
  record->mode = restfilter::InputMode::File;
  record->file = file;
  record->outputType = outputType;
  restfilter::StoreName(record, name);
  return record;
}

KVO_API ConversionHandle ConversionOpenData(int outputType, const char* name, ReadCallback reader, void* user) {
  auto* record = new (std::nothrow) ConversionRecord;
  if (record == nullptr) {
    adaptercommon::SetLastConversionError(AdapterErrorUnknown, "Out of memory");
    return nullptr;
  }
  record->mode = restfilter::InputMode::Data;
  record->reader = reader;
  record->readerUser = user;
  record->outputType = outputType;
  // A negative answer means the reader cannot tell: the size stays unknown.
  if (reader != nullptr) {
    // The reader is asked for the size with a null buffer and -1; an answer of 0 or below leaves
    // the size unknown. Without a reader the size stays 0.
    int length = reader(nullptr, -1, user);
    record->size = length > 0 ? length : 0;
  }
  restfilter::StoreName(record, name);
  LogMessage(5, 0, "tikaserver/ConversionOpenData: open data - size=%d, name=%s", static_cast<int>(record->size),
             record->fileName);
  return record;
}

// A null handle is accepted. The server answer is freed here, so GetLastConversionError must be
// called before close to see the server's text.
KVO_API int ConversionClose(ConversionHandle handle) {
  if (auto* record = static_cast<ConversionRecord*>(handle)) {
    if (record->file != nullptr) fclose(record->file);
    delete record;
    restfilter::ReleaseServerAnswer();
  }
  adaptercommon::ClearLastConversionError();
  return 0;
}

// The output path is not used, since text goes to the conversion callback as the answer arrives.
// The answer buffer is emptied first, so it holds only this conversion's failed body.
KVO_API int Convert(ConversionHandle handle, const char* /*outputPath*/) {
  if (handle == nullptr)
    return adaptercommon::SetLastConversionError(AdapterErrorInvalidArgument,
                                                 "NULL conversion handle supplied to Convert()");
  auto* record = static_cast<ConversionRecord*>(handle);
  restfilter::ResetServerAnswer();
  return restfilter::ConvertWithServer(record, adaptercommon::HasPropertyCallback());
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  int code = adaptercommon::LastConversionErrorCode();
  // Without room for one character and its terminator, only the code is returned.
  if (buffer == nullptr || size < 2) return code;
  memset(buffer, 0, static_cast<size_t>(size));
  const char* error = adaptercommon::LastConversionErrorText();
  const char* answer = restfilter::ServerAnswer() != nullptr ? strbuf_get(restfilter::ServerAnswer()) : "";
  if (answer == nullptr) answer = "";
  // The adapter error and the server body are joined, for instance "CURL upload to Tika server
  // failed: <body>". When one of them is empty the other is copied alone, and snprintf cuts the
  // result to size - 1 bytes.
  if (error[0] != '\0' && answer[0] != '\0') snprintf(buffer, static_cast<size_t>(size), "%s: %s", error, answer);
  else snprintf(buffer, static_cast<size_t>(size), "%s", error[0] != '\0' ? error : answer);
  return code;
}
