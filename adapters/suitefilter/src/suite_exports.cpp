// The adapter contract of suitefilter: office documents to HTML through
// LibreOffice, run headless.
#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "baselib/registry.h"
#include "office_conversion.h"

using adaptercommon::LogMessage;

namespace {

constexpr char kPrefix[] = "LibreOffice Adapter";
constexpr char kRegistryPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\soffice.exe\\";
constexpr char kDefaultProgram[] = "/usr/bin/soffice";
constexpr size_t kProgramSize = 2048;

constexpr const char* kSupportedExtensions[] = {
    ".doc", ".docx", ".dot", ".dotx", ".xls",  ".xlsx", ".xlt", ".xltx", ".ppt", ".pptx", ".pot", ".potx", ".pps",
    ".ppsx", ".odt", ".fodt", ".ods", ".fods", ".odp", ".fodp", ".uop", ".uot", ".uos", ".rtf", ".csv", ".txt",
};
static_assert(sizeof kSupportedExtensions / sizeof kSupportedExtensions[0] == 26);

std::string g_program;   // LibreOffice; empty until found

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

int BuildCommand(const officeconv::ConversionRecord& record, const officeconv::RunPaths& paths,
                 std::vector<std::string>& argv) {
  std::string filter = record.filter;
  if (record.outputType == static_cast<int>(AdapterOutputType::Html))
    filter = officeconv::HtmlFilterForExtension(officeconv::ExtensionOf(paths.input.c_str()).c_str());
  // A private profile per run: two runs sharing one collide, and the second
  // silently produces nothing.
  argv = {g_program, "-env:UserInstallation=" + FileUrl(paths.profile), "--headless", "--nologo", "--nolockcheck",
          "--convert-to", filter, "--outdir", paths.outputDir, paths.input};
  return 0;
}

const officeconv::ConverterFlavor kFlavor = {kPrefix, "libreoffice", true, BuildCommand};

int NotAvailable() {
  return adaptercommon::SetLastConversionError(AdapterErrorNotAvailable, "Libreoffice is not available on this system");
}

// Reads the registered program while none is known; the registry may leave
// it out, and then the Debian location counts.
int FindProgram() {
  if (!g_program.empty()) return 0;
  char value[kProgramSize] = "";
  std::string program = kDefaultProgram;
  if (GetRegistryString(KVO_HKEY_LOCAL_MACHINE, kRegistryPath, value, sizeof value) != 0) {
    if (value[0] == '\0') {
      LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to find libreoffice in registry.", kPrefix);
      return NotAvailable();
    }
    program = value;
  }
  if (access(program.c_str(), X_OK) != 0) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to find libreoffice in registry.", kPrefix);
    LogMessage(5, 0, "%s: \"%s\" is not a program that can be run.", kPrefix, program.c_str());
    return NotAvailable();
  }
  g_program = program;
  return 0;
}

}  // namespace

KVO_API int GetAdapterApiVersion(void) { return NOPA_ADAPTER_API_VERSION; }

KVO_API int InitializeAdapter(void) {
  adaptercommon::ClearLastConversionError();
  officeconv::CurrentSettings();
  if (int rc = FindProgram(); rc != 0) return rc;
  LogMessage(4, 0, "Adapter \"libreoffice\" initialized.");
  return 0;
}

KVO_API int UninitializeAdapter(void) { return adaptercommon::FinishUninitialize(); }

KVO_API int SetConvertTextEncoding(const char* encoding) { return adaptercommon::AcceptTextEncoding(encoding); }

KVO_API int SetConversionCallback(ConversionCallback callback, void* user) {
  return adaptercommon::StoreConversionCallback(callback, user);
}

KVO_API int SetPropertyCallback(PropertyCallback callback, void* user) {
  return adaptercommon::IgnorePropertyCallback(callback, user);
}

KVO_API int SetLogCallback(LogCallback callback, int level, void* user) {
  return adaptercommon::StoreLogCallback(callback, level, user);
}

KVO_API int SetAdapterProperty(const char* key, const char* value) { return officeconv::SetProperty(key, value); }

KVO_API int SetHitInfo(ConversionHandle handle, const HitInfo* info) { return officeconv::StoreHitInfo(handle, info); }

KVO_API int CheckConversion(int outputType, const char* path) {
  return officeconv::CheckHtmlConversion(kFlavor, outputType, path, kSupportedExtensions,
                                         static_cast<int>(sizeof kSupportedExtensions / sizeof kSupportedExtensions[0]));
}

KVO_API ConversionHandle ConversionOpenFile(int outputType, const char* path) {
  return officeconv::OpenFile(kFlavor, outputType, path);
}

KVO_API ConversionHandle ConversionOpenData(int outputType, const char* name, ReadCallback reader, void* user) {
  return officeconv::OpenData(kFlavor, outputType, name, reader, user);
}

KVO_API int ConversionClose(ConversionHandle handle) { return officeconv::Close(handle); }

KVO_API int Convert(ConversionHandle handle, const char* outputPath) {
  if (handle != nullptr && g_program.empty() && FindProgram() != 0) return adaptercommon::LastConversionErrorCode();
  return officeconv::Convert(kFlavor, handle, outputPath);
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  return adaptercommon::CopyLastConversionError(buffer, size);
}
