// The adapter contract of richfilter: RTF documents to HTML through the
// conversion script, which /bin/sh runs; built from suitefilter's core.
#include <string.h>
#include <unistd.h>

#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "baselib/process.h"
#include "office_conversion.h"

using adaptercommon::LogMessage;

namespace {

// Each log line of this adapter starts with this prefix. It also travels in kFlavor, so the core's
// lines start with it too; the test matches lines such as "DuziVedi Adapter/CheckConversion: File
// format is NOT supported" against it.
constexpr char kPrefix[] = "DuziVedi Adapter";
// The script is passed to this shell as an argument rather than executed itself, so BuildCommand
// only needs it to be readable.
constexpr char kScriptHost[] = "/bin/sh";
constexpr char kScript[] = "wordToHTML.sh";
constexpr int kModulePathSize = 1024;
// How the script learns which LibreOffice to run.
constexpr char kOfficeVariable[] = "ORVOQEL_SOFFICE";

// CheckHtmlConversion compares extensions case-insensitively, so "LETTER.RTF" matches this entry
// too.
constexpr const char* kSupportedExtensions[] = {".rtf"};

// The script lies in scripts/ inside the parent of the program's directory.
int BuildCommand(const officeconv::ConversionRecord&, const officeconv::RunPaths& paths, std::vector<std::string>& argv,
                 std::vector<std::string>& environment) {
  char programDir[kModulePathSize] = "";
  if (GetExecutablePath(programDir, sizeof programDir) == nullptr)
    return adaptercommon::SetLastConversionError(AdapterErrorInvalidArgument, "Unable to look up module file path.");
  // The root is programDir cut at its last '/': "/a/b/c" gives "/a/b" and the script path
  // "/a/b/scripts/wordToHTML.sh". A path with no '/' or with only a leading one gives an empty
  // root, so the lookup becomes "/scripts/wordToHTML.sh".
  std::string root = programDir;
  size_t slash = root.rfind('/');
  root = slash == std::string::npos || slash == 0 ? std::string() : root.substr(0, slash);
  std::string script = root + "/scripts/" + kScript;
  // Without this check a missing script shows only as a conversion without output.
  if (access(script.c_str(), R_OK) != 0) {
    // The first line carries the same text as the returned error; the second names the path that
    // could not be read.
    LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to execute cscript child process.", kPrefix);
    LogMessage(2, AdapterErrorConversionFailed, "%s: Cannot read the conversion script %s", kPrefix, script.c_str());
    return adaptercommon::SetLastConversionError(AdapterErrorConversionFailed,
                                                 "Unable to execute cscript child process.");
  }
  // The script converts with the LibreOffice that suitefilter runs too.
  const std::string office = officeconv::OfficeProgram(kPrefix);
  // With no LibreOffice path the script has nothing to run, so the conversion fails here before
  // any process starts.
  if (office.empty()) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to execute cscript child process.", kPrefix);
    return adaptercommon::SetLastConversionError(AdapterErrorConversionFailed,
                                                 "Unable to execute cscript child process.");
  }
  // This one variable is the only addition to the child's environment; assigning replaces anything
  // the caller put in the vector.
  environment = {std::string(kOfficeVariable) + "=" + office};
  // The shell comes first, then the script, the input (the link or temporary file Convert
  // prepared) and the output path where Convert later looks for the result.
  argv = {kScriptHost, script, paths.input, paths.expectedOutput};
  return 0;
}

// Every entry point below passes this one flavor, so the core logs with kPrefix and builds its
// command with BuildCommand.
const officeconv::ConverterFlavor kFlavor = {kPrefix, "cscript", false, BuildCommand};

}  // namespace

KVO_API int GetAdapterApiVersion(void) {
  return NOPA_ADAPTER_API_VERSION;
}

KVO_API int InitializeAdapter(void) {
  // Clearing first means a GetLastConversionError straight after initialization cannot report an
  // error from an earlier session.
  adaptercommon::ClearLastConversionError();
  // Called for its side effect: it creates the shared settings now, with the default work
  // directory.
  officeconv::CurrentSettings();
  LogMessage(4, 0, "Adapter \"rtf\" initialized.");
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
  // The count 1 is the number of entries in kSupportedExtensions.
  return officeconv::CheckHtmlConversion(kFlavor, outputType, path, kSupportedExtensions, 1);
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
  // A null or empty outputPath makes the core send the output through the conversion callback
  // instead of writing a file.
  return officeconv::Convert(kFlavor, handle, outputPath);
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  return adaptercommon::CopyLastConversionError(buffer, size);
}
