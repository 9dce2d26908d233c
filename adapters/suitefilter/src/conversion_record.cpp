// Settings, the target table, the conversion record and its opens.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <new>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/files.h"
#include "office_conversion.h"

using adaptercommon::LogMessage;

namespace officeconv {
namespace {

// One row per output type: the MIME type handed to the output callback, the LibreOffice filter,
// and the extension of the output file.
struct TargetRow {
  int type;
  const char* mimeType;
  const char* filter;
  const char* extension;
};

// There is no row for type 3. For any output type without a row, NewRecord leaves mimeType, filter
// and outputExtension as the record was constructed.
constexpr TargetRow kTargets[] = {
    {1, "text/plain", "txt:Text (encoded):UTF8", "txt"},
    {2, "text/html", "html:HTML:EmbedImages", "html"},
    {4, "application/pdf", "pdf", "pdf"},
    {5, "text/xml", "xml", "xml"},
};

// LibreOffice refuses the Writer HTML filter for spreadsheets and presentations.
constexpr const char* kCalcExtensions[] = {".xls", ".xlsx", ".xlt", ".xltx", ".ods", ".fods", ".uos", ".csv"};
// These extensions, like the Calc list above, get their own HTML filters in
// HtmlFilterForExtension.
constexpr const char* kImpressExtensions[] = {".ppt",  ".pptx", ".pot",  ".potx", ".pps",
                                              ".ppsx", ".odp",  ".fodp", ".uop"};

// Matching is case-insensitive and includes the dot, so ".PPTX" is in the Impress list.
template <size_t N>
bool InList(const char* extension, const char* const (&list)[N]) {
  for (const char* entry : list)
    if (strcasecmp(entry, extension) == 0) return true;
  return false;
}

template <size_t N>
void CopyText(char (&target)[N], const char* text) {
  // The text is cut to N-1 bytes and always NUL-terminated; a null text gives "".
  snprintf(target, N, "%s", text != nullptr ? text : "");
}

ConversionRecord* NewRecord(int outputType, const char* name, InputMode mode) {
  // The nothrow new sets the last error on failure, so every opener reports out of memory the same
  // way.
  auto* record = new (std::nothrow) ConversionRecord;
  if (record == nullptr) {
    adaptercommon::SetLastConversionError(AdapterErrorUnknown, "Out of memory");
    return nullptr;
  }
  record->mode = mode;
  record->outputType = outputType;
  CopyText(record->fileName, name);
  // The loop does not stop at the first match, but each type appears once, so at most one row is
  // copied.
  for (const TargetRow& row : kTargets) {
    if (row.type != outputType) continue;
    CopyText(record->mimeType, row.mimeType);
    CopyText(record->filter, row.filter);
    CopyText(record->outputExtension, row.extension);
  }
  return record;
}

}  // namespace

std::string DefaultWorkDir() {
  char temp[1024] = "";
  int length = KvoGetTempDir(temp, sizeof temp);
  // The temp directory is used only when its length is positive and fits the buffer; otherwise
  // "/tmp/" is used.
  return length > 0 && length < static_cast<int>(sizeof temp) ? std::string(temp) : std::string("/tmp/");
}

Settings& CurrentSettings() {
  // A function-local static is built on its first call and then shared by every conversion.
  static Settings settings{DefaultWorkDir(), kDefaultMemoryLimitMb};
  return settings;
}

// Unknown or null keys are ignored. The result is always 0 and the last error is cleared, even
// when a value is rejected.
int SetProperty(const char* key, const char* value) {
  Settings& settings = CurrentSettings();
  if (key != nullptr && strcasecmp(key, "WorkDir") == 0) {
    settings.workDir = value != nullptr ? value : "";
    // The work directory is cut to 1023 bytes, so it still fits the 1024-byte path buffers.
    if (settings.workDir.size() > 1023) settings.workDir.resize(1023);
  } else if (key != nullptr && strcasecmp(key, "MemoryLimitMB") == 0 && value != nullptr) {
    char* end = nullptr;
    long megabytes = strtol(value, &end, 10);
    // "512" is accepted. "512MB" is rejected because end stops at 'M', "" because end equals
    // value, and "-1" because it is negative.
    if (end != value && *end == '\0' && megabytes >= 0 && megabytes <= INT_MAX)
      settings.memoryLimitMb = static_cast<int>(megabytes);
    else LogMessage(3, 0, "Ignoring the value \"%s\" of MemoryLimitMB: not a number of megabytes", value);
  }
  adaptercommon::ClearLastConversionError();
  return 0;
}

// Only the last path component counts, with either slash kind. "dir.v2/memo" gives "", "a\\b.RTF"
// gives ".RTF", "x.tar.gz" gives ".gz", and ".profile" gives ".profile".
std::string ExtensionOf(const char* name) {
  if (name == nullptr) return {};
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* dot = strrchr(base, '.');
  return dot != nullptr ? std::string(dot) : std::string();
}

const char* HtmlFilterForExtension(const char* extension) {
  // Calc is checked before Impress; anything in neither list gets the Writer HTML filter.
  if (InList(extension, kCalcExtensions)) return "html:HTML (StarCalc):EmbedImages";
  if (InList(extension, kImpressExtensions)) return "html:impress_html_Export";
  return "html:HTML:EmbedImages";
}

ConversionHandle OpenFile(const ConverterFlavor& flavor, int outputType, const char* path) {
  const char* name = path != nullptr ? path : "";
  struct stat st;
  // stat only proves the path exists. The file itself is not opened until Convert links it.
  if (stat(name, &st) != 0) {
    adaptercommon::SetLastConversionError(AdapterErrorOpenFailed, "Unable to access file \"%s\"", name);
    return nullptr;
  }
  ConversionRecord* record = NewRecord(outputType, name, InputMode::File);
  if (record != nullptr)
    LogMessage(5, 0, "%s/ConversionOpenFile: TargetFormat: %i, outext: %s", flavor.prefix, outputType,
               record->outputExtension);
  return record;
}

ConversionHandle OpenData(const ConverterFlavor& flavor, int outputType, const char* name, ReadCallback reader,
                          void* user) {
  ConversionRecord* record = NewRecord(outputType, name, InputMode::Data);
  if (record == nullptr) return nullptr;
  // The reader is only stored here. It is not called until Convert writes the temporary input.
  record->reader = reader;
  record->readerUser = user;
  LogMessage(5, 0, "%s/ConversionOpenData: TargetFormat: %i, outext: %s", flavor.prefix, outputType,
             record->outputExtension);
  return record;
}

int StoreHitInfo(ConversionHandle handle, const HitInfo* info) {
  auto* record = static_cast<ConversionRecord*>(handle);
  if (record == nullptr)
    return adaptercommon::SetLastConversionError(AdapterErrorInvalidArgument,
                                                 "NULL conversion handle supplied to SetHitInfo()");
  // Each call replaces the earlier words; a null info or null words leaves the list empty.
  record->hitWords.clear();
  if (info != nullptr && info->words != nullptr) {
    for (int i = 0; i < info->wordCount; ++i) {
      const HitWord& word = info->words[i];
      // Words with a null pointer or a negative length are skipped. The others are copied, so the
      // caller's buffers need not outlive this call.
      if (word.word == nullptr || word.length < 0) continue;
      record->hitWords.emplace_back(word.word, static_cast<size_t>(word.length));
    }
  }
  adaptercommon::ClearLastConversionError();
  return 0;
}

int Close(ConversionHandle handle) {
  // Deleting a null handle does nothing, so Close on null also succeeds.
  delete static_cast<ConversionRecord*>(handle);
  adaptercommon::ClearLastConversionError();
  return 0;
}

int CheckHtmlConversion(const ConverterFlavor& flavor, int outputType, const char* name, const char* const* extensions,
                        int extensionCount) {
  LogMessage(5, 0, "%s: CheckConversion called for \"%s\"", flavor.prefix, name != nullptr ? name : "");
  // The output type is checked first, so a non-HTML request is refused whatever the name's
  // extension is.
  if (outputType != static_cast<int>(AdapterOutputType::Html)) {
    LogMessage(3, 0, "%s/CheckConversion: this adapter only supports conversions to HTML (type #%d specified)",
               flavor.prefix, outputType);
    return static_cast<int>(ConvertAbility::NotSupported);
  }
  std::string extension = ExtensionOf(name);
  // A name without an extension falls through to NOT supported.
  if (!extension.empty()) {
    LogMessage(5, 0, "%s/CheckConversion: extension to match is \"%s\"", flavor.prefix, extension.c_str());
    for (int i = 0; i < extensionCount; ++i) {
      if (strcasecmp(extensions[i], extension.c_str()) != 0) continue;
      LogMessage(5, 0, "%s/CheckConversion: File format is supported", flavor.prefix);
      return static_cast<int>(ConvertAbility::Supported);
    }
  }
  LogMessage(5, 0, "%s/CheckConversion: File format is NOT supported", flavor.prefix);
  return static_cast<int>(ConvertAbility::NotSupported);
}

}  // namespace officeconv
