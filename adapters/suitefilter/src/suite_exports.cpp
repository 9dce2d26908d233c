// The adapter contract of suitefilter: office documents to HTML through
// LibreOffice, run headless.
#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "office_conversion.h"

using adaptercommon::LogMessage;

namespace {

constexpr char kPrefix[] = "LibreOffice Adapter";
// The names CheckConversion accepts for HTML output, compared without case; ".csv" and ".txt" are
// here besides the office types.
constexpr const char* kSupportedExtensions[] = {
    ".doc",  ".docx", ".dot",  ".dotx", ".xls",  ".xlsx", ".xlt",  ".xltx", ".ppt", ".pptx", ".pot", ".potx", ".pps",
    ".ppsx", ".odt",  ".fodt", ".ods",  ".fods", ".odp",  ".fodp", ".uop",  ".uot", ".uos",  ".rtf", ".csv",  ".txt",
};
// Fails the build when an entry is added or removed without this count being changed with it.
static_assert(sizeof kSupportedExtensions / sizeof kSupportedExtensions[0] == 26);

// Empty after a failed lookup as well, so FindProgram looks again on the next call.
std::string g_program;  // LibreOffice; looked up while empty

// The profile location as a file URL: every byte outside the plain set escaped.
std::string FileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("/-._~", c) != nullptr) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// Adds nothing to the environment, and always returns 0.
int BuildCommand(const officeconv::ConversionRecord& record, const officeconv::RunPaths& paths,
                 std::vector<std::string>& argv, std::vector<std::string>&) {
  std::string filter = record.filter;
  // For HTML output the record's filter is set aside for the export filter of the input's own
  // extension, since Writer, Calc and Impress each need a different one.
  if (record.outputType == static_cast<int>(AdapterOutputType::Html))
    filter = officeconv::HtmlFilterForExtension(officeconv::ExtensionOf(paths.input.c_str()).c_str());
  // A private profile per run: two runs sharing one collide, and the second
  // silently produces nothing.
  argv = {g_program, "-env:UserInstallation=" + FileUrl(paths.profile), "--headless", "--nologo", "--nolockcheck"};
  // Named, the type's own filter fails on a document it cannot read, where
  // LibreOffice would otherwise fall back to reading it as plain text.
  if (record.importFilter != nullptr) argv.push_back(std::string("--infilter=") + record.importFilter);
  // The input path must come last, after the filter and the output directory.
  argv.insert(argv.end(), {"--convert-to", filter, "--outdir", paths.outputDir, paths.input});
  return 0;
}

// Data conversions named ".csv" are run as UTF-8 text files with a byte order mark.
const officeconv::ConverterFlavor kFlavor = {kPrefix, "libreoffice", true, BuildCommand};

int NotAvailable() {
  return adaptercommon::SetLastConversionError(AdapterErrorNotAvailable, "Libreoffice is not available on this system");
}

// LibreOffice must be there for this adapter to be of use.
int FindProgram() {
  // Once found, the program is kept and not checked again.
  if (g_program.empty()) g_program = officeconv::OfficeProgram(kPrefix);
  return g_program.empty() ? NotAvailable() : 0;
}

}  // namespace

KVO_API int GetAdapterApiVersion(void) {
  return NOPA_ADAPTER_API_VERSION;
}

KVO_API int InitializeAdapter(void) {
  adaptercommon::ClearLastConversionError();
  // Creates the settings with their defaults before any property can be set.
  officeconv::CurrentSettings();
  // Initialization fails with the not-available error when LibreOffice cannot be found.
  if (int rc = FindProgram(); rc != 0) return rc;
  LogMessage(4, 0, "Adapter \"libreoffice\" initialized.");
  return 0;
}

KVO_API int UninitializeAdapter(void) {
  return adaptercommon::FinishUninitialize();
}

KVO_API int SetConvertTextEncoding(const char* encoding) {
  return adaptercommon::AcceptTextEncoding(encoding);
}

KVO_API int SetConversionCallback(ConversionCallback callback, void* user) {
  return adaptercommon::StoreConversionCallback(callback, user);
}

KVO_API int SetPropertyCallback(PropertyCallback callback, void* user) {
  return adaptercommon::IgnorePropertyCallback(callback, user);
}

KVO_API int SetLogCallback(LogCallback callback, int level, void* user) {
  return adaptercommon::StoreLogCallback(callback, level, user);
}

KVO_API int SetAdapterProperty(const char* key, const char* value) {
  return officeconv::SetProperty(key, value);
}

KVO_API int SetHitInfo(ConversionHandle handle, const HitInfo* info) {
  return officeconv::StoreHitInfo(handle, info);
}

KVO_API int CheckConversion(int outputType, const char* path) {
  return officeconv::CheckHtmlConversion(
      kFlavor, outputType, path, kSupportedExtensions,
      static_cast<int>(sizeof kSupportedExtensions / sizeof kSupportedExtensions[0]));
}

KVO_API ConversionHandle ConversionOpenFile(int outputType, const char* path) {
  return officeconv::OpenFile(kFlavor, outputType, path);
}

KVO_API ConversionHandle ConversionOpenData(int outputType, const char* name, ReadCallback reader, void* user) {
  return officeconv::OpenData(kFlavor, outputType, name, reader, user);
}

KVO_API int ConversionClose(ConversionHandle handle) {
  return officeconv::Close(handle);
}

KVO_API int Convert(ConversionHandle handle, const char* outputPath) {
  // A non-null handle needs LibreOffice, which may not have been found at initialization; a null
  // handle goes straight to officeconv::Convert.
  if (handle != nullptr && FindProgram() != 0) return adaptercommon::LastConversionErrorCode();
  return officeconv::Convert(kFlavor, handle, outputPath);
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  return adaptercommon::CopyLastConversionError(buffer, size);
}
