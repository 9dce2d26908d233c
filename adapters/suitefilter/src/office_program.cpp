// Finding LibreOffice: both adapters run the one the registry store names.
#include <unistd.h>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/registry.h"
#include "office_conversion.h"

using adaptercommon::LogMessage;

namespace officeconv {
namespace {

constexpr char kRegistryPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\soffice.exe\\";
constexpr char kDefaultProgram[] = "/usr/bin/soffice";
constexpr size_t kProgramSize = 2048;

}  // namespace

std::string OfficeProgram(const char* prefix) {
  char value[kProgramSize] = "";
  std::string candidate = kDefaultProgram;
  // The registry may leave the key out; then the Debian location counts.
  if (GetRegistryString(KVO_HKEY_LOCAL_MACHINE, kRegistryPath, value, sizeof value) != 0) {
    if (value[0] == '\0') {
      LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to find libreoffice in registry.", prefix);
      return {};
    }
    candidate = value;
  }
  if (access(candidate.c_str(), X_OK) != 0) {
    LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to find libreoffice in registry.", prefix);
    LogMessage(5, 0, "%s: \"%s\" is not a program that can be run.", prefix, candidate.c_str());
    return {};
  }
  return candidate;
}

}  // namespace officeconv
